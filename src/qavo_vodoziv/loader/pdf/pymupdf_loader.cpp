// The main PDF text loader (see pymupdf_loader.hpp).
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"

#include <algorithm>
#include <cstdio>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pdf/detail/draw_budget.hpp"
#include "qavo_vodoziv/loader/pdf/detail/page_workers.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/table_reading.hpp"
#include "support/json/pyfmt.hpp"
#include "support/system/interrupt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::pdf {

namespace text = qavo::support::text;

namespace {

// Starts from the first byte of the string's last character, so a multi-byte last character
// decodes whole. Returns 0 for an empty string.
char32_t last_cp(const std::string& s) {
    if (s.empty()) return 0;
    const size_t i = text::floor_char_boundary(s, s.size() - 1);
    const std::u32string u = text::decode(std::string_view(s).substr(i));
    return u.empty() ? 0 : u.back();
}

// An ASCII first byte is tested directly; otherwise the first code point is decoded.
bool starts_with_space(const std::string& s) {
    if (s.empty()) return false;
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return text::is_space(c);
    return text::is_space(text::code_point_at(s));
}

// The character offsets into the stripped block text of the lines that start inside it.
Value line_starts_of(const std::string& block_text, const std::string& stripped, const std::vector<size_t>& line_bytes) {
    // Counting starts after the leading blanks, so the offsets are into the stripped text.
    const size_t lead = text::leading_space(block_text);
    Value out = Value::array();
    size_t counted_bytes = lead, chars = 0;
    for (size_t at : line_bytes) {
        // Skips lines that start inside the leading or trailing blanks. Example: "ab" + " " + "cd"
        // records byte 3, which gives offset 3, the 'c'.
        if (at <= counted_bytes || at >= lead + stripped.size()) continue;
        // Offsets count code points, not bytes.
        chars += text::length(std::string_view(block_text).substr(counted_bytes, at - counted_bytes));
        counted_bytes = at;
        out.push_back(chars);
    }
    return out;
}

}  // namespace

// Follows Python-style truth: absent, or given as an object, means true. Null, false, zero and
// empty text mean false.
bool hyperlink_as_markdown(const Kwargs& kwargs) {
    if (kwargs.has_handle("hyperlink_as_markdown")) return true;  // an object is true
    const Value* v = kwargs.find("hyperlink_as_markdown");
    if (v == nullptr) return true;
    switch (v->type()) {
        case Value::value_t::null: return false;
        case Value::value_t::boolean: return v->get<bool>();
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned: return v->get<long long>() != 0;
        case Value::value_t::number_float: return v->get<double>() != 0.0;
        case Value::value_t::string: return !v->get<std::string>().empty();
        // Arrays and objects are true when non-empty.
        default: return !v->empty();
    }
}

std::string font_color_hex(std::uint32_t color) {
    char buf[16];
    // Writes six zero-padded hex digits, e.g. 0xff0000 gives "#ff0000" and 255 gives "#0000ff".
    std::snprintf(buf, sizeof buf, "#%06x", color);
    return buf;
}

Value PyMuPDFLoader::attributes() const {
    Value v = Value::object();
    v["fallback_to_image"] = fallback_to_image;
    v["page_dpi"] = page_dpi;
    // The key appears only when line starts are kept.
    if (keep_line_starts) v["keep_line_starts"] = true;
    return v;
}

FontStyleFrequency& PyMuPDFLoader::_update_font_size_frequency(FontStyleFrequency& freq,
                                                               const TextSpan& span) const {
    // A style is (rounded size, font, hex colour). It is weighted by the span's character count,
    // not counted once per span.
    FontStyle style{qavo::support::pyfmt::round_half_even(span.size), span.font,
                    font_color_hex(span.color)};
    const long long count = static_cast<long long>(text::length(span.text));
    // Linear search; a new style is appended, so ties keep first-seen order.
    for (auto& [s, n] : freq) {
        if (s == style) {
            n += count;
            return freq;
        }
    }
    freq.emplace_back(std::move(style), count);
    return freq;
}

std::pair<std::optional<model::Element>, std::vector<PageLink>> PyMuPDFLoader::_extract_text_element(
    const TextBlock& text_instance, int page_idx, const model::ElementMetadata& element_metadata,
    long long page_layout_width, long long page_layout_height, std::vector<PageLink> links,
    const Kwargs& kwargs) {
    const bool as_markdown = hyperlink_as_markdown(kwargs);
    std::string block_text;
    FontStyleFrequency freq;
    Value uris = Value::array();
    // Byte offsets are taken after any joining space, so each points at the line's first
    // character.
    std::vector<size_t> line_bytes;  // where each line after the first starts in block_text
    for (const TextLine& line : text_instance.lines) {
        std::string line_text;
        for (const TextSpan& span : line.spans) {
            std::string span_text = span.text;
            // A link matched by a span is removed from `links`, so no later span takes it. The
            // remaining links are handed back for the page's next block.
            if (auto idx = find_related_link(span.bbox, links)) {
                const std::string uri = links[*idx].uri;
                if (as_markdown) span_text = "[" + span_text + "](" + uri + ")";
                // The URI is listed whether or not the text is rewritten as Markdown.
                uris.push_back(uri);
                links.erase(links.begin() + static_cast<std::ptrdiff_t>(*idx));
            }
            line_text += span_text;
            _update_font_size_frequency(freq, span);
        }
        // Lines are joined by a space only when neither side of the join is already blank.
        if (!block_text.empty() && !text::is_space(last_cp(block_text)) &&
            !starts_with_space(line_text))
            block_text += ' ';
        if (!block_text.empty()) line_bytes.push_back(block_text.size());
        block_text += line_text;
    }
    std::string stripped = text::strip(block_text);
    // A blank block gives no element. Links its spans consumed stay removed from what is returned.
    if (stripped.empty()) return {std::nullopt, std::move(links)};

    std::stable_sort(freq.begin(), freq.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    Value sorted = Value::array();
    for (const auto& [s, n] : freq) sorted.push_back(Value::array({s.size, s.family, s.color}));
    // `freq` is not empty here: every span, including one with empty text, adds a style, and
    // non-empty text needs a span.
    const FontStyle& top = freq.front().first;

    model::ElementMetadata md(element_metadata.source, element_metadata.source_type,
                              element_metadata.loaded_datetime);
    md.set("font_size", top.size);
    md.set("font_family", top.family);
    md.set("font_color", top.color);
    md.set("coordinates", rect_to_coordinates(text_instance.bbox));
    md.set("links", std::move(uris));
    md.set("layout_width", page_layout_width);
    md.set("layout_height", page_layout_height);
    md.set("page_number", page_idx + 1);
    md.set("sorted_element_format", std::move(sorted));
    // Line starts are recorded only when the loader keeps them.
    if (keep_line_starts) md.set(LINE_STARTS_KEY, line_starts_of(block_text, stripped, line_bytes));
    return {model::Element(std::move(stripped), model::UNCATEGORIZED_TEXT, std::move(md)),
            std::move(links)};
}

model::ElementList PyMuPDFLoader::_extract_elements_from_page(
    const PdfPage& page, int page_idx, const model::ElementMetadata& element_metadata,
    const Kwargs& kwargs) {
    return extract_page_blocks(
        page, page_idx, element_metadata,
        [&](const TextBlock& block, long long w, long long h, std::vector<PageLink>& links,
            model::ElementList& out) {
            // The page's link list is threaded through every block: moved into each call and
            // replaced by what is left.
            auto [element, rest] = _extract_text_element(block, page_idx, element_metadata, w, h,
                                                         std::move(links), kwargs);
            links = std::move(rest);
            if (element) out.push_back(std::move(*element));
        });
}

Value PyMuPDFLoader::load_document(const std::string& source, const Kwargs& kwargs) {
    return to_element_maps(read_document(source, kwargs));
}

model::ElementList PyMuPDFLoader::load_records(const std::string& source, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, display_name());
    return read_document(source, kwargs);
}

model::ElementList PyMuPDFLoader::read_document(const std::string& source, const Kwargs& kwargs) {
    const model::ElementMetadata base =
        create_base_element_metadata(metadata_source(source, kwargs), model::PDF);

    const std::string logger = class_name() == "PyMuPDFSpanLoader" ? "qavo_vodoziv.loader.pdf.pymupdf_span_loader"
                                                                    : "qavo_vodoziv.loader.pdf.pymupdf_loader";
    // Copying the options lets the pictures flag set below apply only to this reading.
    auto options = std::make_shared<detail::LoadOptions>(*detail::load_options(source, logger, kwargs));
    options->pictures = read_pictures_;
    detail::Context ctx(std::move(options));
    detail::DocumentHandle doc = detail::open_document(ctx, source);
    const auto sorter = kwargs.handle<SortElementsFunction>("sort_elements");
    const int pages = detail::page_count(ctx, doc.get());
    TableReading* const tables = table_reading_.get();
    // The table reading is begun before any page and finished after all of them. Each page is read
    // by the worker that extracted that page's text.
    if (tables != nullptr) tables->begin(source, ctx.options().limits, pages);
    // Pages are read on several threads (scans spend most of their time decoding, redrawing
    // and encoding their pictures); their elements are put together in page order.
    std::vector<model::ElementList> per_page(static_cast<size_t>(pages));
    // The callback runs on worker threads with that thread's own context `c` and document `d`.
    detail::for_each_page_concurrently(ctx, doc.get(), source, pages, [&](fz_context* c, fz_document* d, int i) {
        qavo::support::check_interrupt();
        detail::PageHandle handle = detail::load_page(c, d, i);
        const PdfPage page{c, handle.get()};
        std::optional<detail::PaintWatch> painted;
        // While text is extracted, the watch observes the page's painting. What it saw decides
        // whether the page may hold a table.
        if (tables != nullptr) painted.emplace();
        model::ElementList elements = _extract_elements_from_page(page, i, base, kwargs);
        if (tables != nullptr) {
            const bool may_hold_table = TableReading::may_hold_table(*painted);
            // The watch is ended before the table reading starts.
            painted.reset();
            tables->read_page(c, d, i, may_hold_table);
        }
        // A page with no text element becomes one image element. Its image is empty when pictures
        // are not read.
        if (elements.empty() && fallback_to_image) {
            const std::string image = read_pictures_ ? convert_page_to_image_base64(page, page_dpi) : std::string();
            elements.push_back(create_page_element(image, i + 1, page, base, model::IMAGE));
        }
        // Each page writes only its own slot, so the order comes from the index and not from when
        // threads finish.
        per_page[static_cast<size_t>(i)] = std::move(elements);
    });
    if (tables != nullptr) tables->finish();
    model::ElementList all;
    for (model::ElementList& elements : per_page) {
        // The sorter is applied to each page's elements separately, never across pages.
        if (sorter && *sorter) elements = (*sorter)(std::move(elements));
        for (auto& e : elements) all.push_back(std::move(e));
        // Swapping with an empty list frees each page's memory as soon as it has been moved into
        // `all`.
        model::ElementList().swap(elements);
    }
    return all;
}

Value PyMuPDFLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    // The extension is checked before any reading begins.
    validate_file_extension(source, {"PDF"}, display_name());
    return load_document(source, kwargs);
}

}  // namespace qavo_vodoziv::loader::pdf
