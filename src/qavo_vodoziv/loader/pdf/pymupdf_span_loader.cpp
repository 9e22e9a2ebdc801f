// The span loader (see pymupdf_span_loader.hpp).
#include "qavo_vodoziv/loader/pdf/pymupdf_span_loader.hpp"

#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::pdf {

// Each span of each line becomes its own UNCATEGORIZED_TEXT element, blank spans included; a span
// that finds a link takes it out of `links`, so the caller gets back only the links no span
// claimed.
std::pair<model::ElementList, std::vector<PageLink>> PyMuPDFSpanLoader::_extract_text_elements_per_span(
    const TextBlock& text_instance, int page_number, const model::ElementMetadata& element_metadata,
    long long page_layout_width, long long page_layout_height, std::vector<PageLink> links,
    const Kwargs& kwargs) {
    const bool as_markdown = hyperlink_as_markdown(kwargs);
    model::ElementList out;
    for (const TextLine& line : text_instance.lines) {
        for (const TextSpan& span : line.spans) {
            std::string text = span.text;
            Value uris = Value::array();
            // The first link whose box, shrunk by a tenth of its width and height on each side,
            // overlaps the span: a link 0..100 wide is tested over 10..90.
            if (auto idx = find_related_link(span.bbox, links)) {
                const std::string uri = links[*idx].uri;
                if (as_markdown) text = "[" + text + "](" + uri + ")";
                uris.push_back(uri);
                // Removing the link keeps it from marking a later span too.
                links.erase(links.begin() + static_cast<std::ptrdiff_t>(*idx));
            }
            // Fresh metadata with only the source fields, so one span's keys never reach another's
            // element.
            model::ElementMetadata md(element_metadata.source, element_metadata.source_type,
                                      element_metadata.loaded_datetime);
            // Rounded half to even: 10.5 gives 10, 11.5 gives 12.
            md.set("font_size", qavo::support::pyfmt::round_half_even(span.size));
            md.set("font_family", span.font);
            md.set("font_color", font_color_hex(span.color));
            md.set("coordinates", rect_to_coordinates(span.bbox));
            md.set("links", std::move(uris));
            md.set("layout_width", page_layout_width);
            md.set("layout_height", page_layout_height);
            // The parameter is 0-based; the stored page number is 1-based.
            md.set("page_number", page_number + 1);
            out.emplace_back(std::move(text), model::UNCATEGORIZED_TEXT, std::move(md));
        }
    }
    return {std::move(out), std::move(links)};
}

model::ElementList PyMuPDFSpanLoader::_extract_elememts_from_page(
    const PdfPage& page, int page_idx, const model::ElementMetadata& element_metadata,
    const Kwargs& kwargs) {
    // extract_page_blocks handles image blocks itself and calls this handler for each text block
    // in block order.
    return extract_page_blocks(
        page, page_idx, element_metadata,
        [&](const TextBlock& block, long long w, long long h, std::vector<PageLink>& links,
            model::ElementList& out) {
            auto [elements, rest] = _extract_text_elements_per_span(block, page_idx, element_metadata,
                                                                    w, h, std::move(links), kwargs);
            // Handing back the remaining links lets the next block's spans see only unclaimed
            // ones.
            links = std::move(rest);
            for (auto& e : elements) out.push_back(std::move(e));
        });
}

}  // namespace qavo_vodoziv::loader::pdf
