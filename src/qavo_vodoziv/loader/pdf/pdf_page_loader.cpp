// The page loader (see pdf_page_loader.hpp).
#include "qavo_vodoziv/loader/pdf/pdf_page_loader.hpp"

#include <set>
#include <unordered_map>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_workers.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_utils.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::loader::pdf {

Value PDFPageLoader::attributes() const {
    Value v = Value::object();
    v["dpi"] = dpi;
    return v;
}

// The first entry of each media_id is kept. Entries with no id, a null id or an empty string id,
// and non-object entries, are all kept. A non-string id is compared by its JSON dump, so 1 and "1"
// differ.
Value PDFPageLoader::_deduplicate_media(const Value& media_list) const {
    Value out = Value::array();
    std::set<std::string> seen;
    for (const Value& entry : media_list) {
        const Value* id = entry.is_object() && entry.contains("media_id") ? &entry["media_id"] : nullptr;
        const bool has_id = id && !id->is_null() && !(id->is_string() && id->get<std::string>().empty());
        if (has_id) {
            const std::string key = id->is_string() ? id->get<std::string>() : id->dump();
            if (!seen.insert(key).second) continue;
        }
        out.push_back(entry);
    }
    return out;
}

model::ElementList PDFPageLoader::_combine_page_and_component_elements(
    const model::ElementList& page_elements, const model::ElementList& component_elements) const {
    // Each earlier element joins the run of the page element whose page_number equals its
    // own; one without a page number follows the element before it.
    const size_t n_pages = page_elements.size();
    // The extra run past the page runs, emitted after all pages.
    const size_t kTail = n_pages;  // run of elements whose page has no page element
    std::vector<std::vector<size_t>> runs(n_pages + 1);
    std::vector<bool> collected(component_elements.size(), false);
    // Elements before any page number join the first page's run, or the tail when there are no
    // pages.
    size_t previous_run = n_pages ? 0 : kTail;
    for (size_t i = 0; i < component_elements.size(); ++i) {
        const Value page = component_elements[i].metadata->get("page_number");
        size_t run = previous_run;
        if (!page.is_null()) {
            run = kTail;
            // The first page element with an equal page number wins. A number matching none sends
            // the element to the tail, and the unnumbered elements after it follow it there.
            for (size_t p = 0; p < n_pages; ++p) {
                if (page_elements[p].metadata->get("page_number") == page) {
                    run = p;
                    break;
                }
            }
            // Only numbered elements that matched a page are collected into its text; unnumbered
            // ones sit in a run but are never collected.
            collected[i] = run != kTail;
            previous_run = run;
        }
        runs[run].push_back(i);
    }

    model::ElementList result;
    result.reserve(n_pages + component_elements.size());
    for (size_t p = 0; p < n_pages; ++p) {
        const model::Element& page = page_elements[p];
        // The page text, a blank line, then the collected texts joined by single newlines; a page
        // with nothing collected still ends in "\n\n".
        std::string text = page.text + "\n\n";
        Value media = Value::array();
        if (const Value* own = page.metadata->find("media"); own && own->is_array())
            for (const Value& m : *own) media.push_back(m);
        bool first = true;
        for (size_t i : runs[p]) {
            if (!collected[i]) continue;
            const model::Element& e = component_elements[i];
            if (!first) text += "\n";
            text += e.text;
            first = false;
            if (const Value* m = e.metadata->find("media"); m && m->is_array())
                for (const Value& entry : *m) media.push_back(entry);
        }
        // A copy of the page's metadata, so the input element's metadata is left unchanged.
        auto md = std::make_shared<model::ElementMetadata>(*page.metadata);
        md->set("media", _deduplicate_media(media));
        result.emplace_back(std::move(text), page.structure, std::move(md));
        // Every element of the run follows its page element unchanged, collected or not, so
        // collected texts appear both in the page text and on their own.
        for (size_t i : runs[p]) result.push_back(component_elements[i]);
    }
    for (size_t i : runs[kTail]) result.push_back(component_elements[i]);
    return result;
}

Value PDFPageLoader::load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "PDF Page Loader");
    const model::ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), model::PDF);

    model::ElementList pages;
    {
        // The context and document live in this block only, released before the earlier elements
        // are combined.
        detail::Context ctx(detail::load_options(source, "qavo_vodoziv.loader.pdf.pdf_page_loader", kwargs));
        detail::DocumentHandle doc = detail::open_document(ctx, source);
        const int count = detail::page_count(ctx, doc.get());
        // Pages are rendered and encoded on several threads, put together in page order.
        std::vector<model::ElementList> rendered(static_cast<size_t>(count));
        detail::for_each_page_concurrently(ctx, doc.get(), source, count, [&](fz_context* c, fz_document* d, int i) {
            // Checked once per page, so an interrupt stops the load between pages.
            qavo::support::check_interrupt();
            detail::PageHandle handle = detail::load_page(c, d, i);
            const PdfPage page{c, handle.get()};
            const std::string image = convert_page_to_image_base64(page, dpi);
            // Page numbers in elements are one-based.
            rendered[static_cast<size_t>(i)].push_back(create_page_element(image, i + 1, page, base, model::PAGE));
        });
        pages.reserve(rendered.size());
        for (model::ElementList& one : rendered)
            for (model::Element& e : one) pages.push_back(std::move(e));
    }
    // A null or empty list answers the page elements alone.
    if (loaded_elements.is_null() || (loaded_elements.is_array() && loaded_elements.empty()))
        return to_element_maps(std::move(pages));
    const model::ElementList earlier = model::Element::from_list_dict(loaded_elements);
    return to_element_maps(_combine_page_and_component_elements(pages, earlier));
}

}  // namespace qavo_vodoziv::loader::pdf
