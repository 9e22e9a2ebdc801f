// The whole-document DOCX loader.
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/loader/docx/docx_reader.hpp"
#include "qavo_vodoziv/loader/docx/list_numbering.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "support/ids/ids.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::docx {

namespace text = qavo::support::text;
namespace ns = ooxml::ns;
using qavo::platform::qavo_core::Media;
namespace MediaType = qavo::platform::qavo_core::MediaType;
namespace MediaContentType = qavo::platform::qavo_core::MediaContentType;

namespace {

/// A table read as rows of cells of marked paragraph strings, merged cells per the setting.
std::vector<std::vector<CellParagraphs>> read_table(DocxReader& reader, ListNumbering& numbering, const xmlNode* tbl,
                                                   bool duplicate) {
    // One row of CellParagraphs is produced per w:tr, and a cell spanning several grid columns
    // yields that many entries.
    std::vector<std::vector<CellParagraphs>> rows;
    // Only the previous row is kept. A vertically merged cell looks its grid column up here.
    std::map<long, CellParagraphs> above;  // grid column -> content of the cell there in the previous row
    for (xmlNode* tr : ooxml::children(tbl, ns::W, "tr")) {
        std::vector<CellParagraphs> row;
        std::map<long, CellParagraphs> current;
        long col = 0;
        for (xmlNode* tc : ooxml::children(tr, ns::W, "tc")) {
            CellParagraphs paragraphs;
            // Every paragraph in the cell is gathered in document order, each with its list
            // prefix. Text-box paragraphs come right after the paragraph that anchors them, and
            // nested tables and content controls are descended into.
            std::function<void(const xmlNode*)> collect = [&](const xmlNode* node) {
                for (xmlNode* c = node->children; c != nullptr; c = c->next) {
                    if (ooxml::is_elem(c, ns::W, "p")) {
                        paragraphs.push_back(numbering.prefix(c) + reader.marked_text(c, reader.main_part()));
                        for (xmlNode* box_p : DocxReader::text_box_paragraphs(c))
                            paragraphs.push_back(numbering.prefix(box_p) + reader.marked_text(box_p, reader.main_part()));
                    } else if (ooxml::is_elem(c, ns::W, "tbl") || ooxml::is_elem(c, ns::W, "tr") ||
                             ooxml::is_elem(c, ns::W, "tc") || ooxml::is_elem(c, ns::W, "sdt") ||
                             ooxml::is_elem(c, ns::W, "sdtContent"))
                        collect(c);
                }
            };
            collect(tc);
            xmlNode* tc_pr = ooxml::child(tc, ns::W, "tcPr");
            long span = 1;
            // The span is clamped to 1..kMaxGridSpan. A non-numeric value parses to 0 and so
            // becomes 1.
            if (xmlNode* gs = ooxml::child(tc_pr, ns::W, "gridSpan")) span = std::clamp(std::strtol(ooxml::attr(gs, ns::W, "val", "1").c_str(), nullptr, 10), 1L, kMaxGridSpan);
            bool continues = false;
            // A vMerge with no val counts as "continue"; any other val, such as "restart", begins
            // a new merge.
            if (xmlNode* vm = ooxml::child(tc_pr, ns::W, "vMerge")) continues = ooxml::attr(vm, ns::W, "val", "continue") == "continue";
            // With duplication, a continued cell takes the content of the cell in the same grid
            // column of the previous row. Without it, the cell keeps its own paragraphs.
            if (continues && duplicate) {
                auto it = above.find(col);
                if (it != above.end()) paragraphs = it->second;
            }
            // The cell is counted once per grid column it covers, with the reader that was given
            // max_table_cells_.
            reader.count_table_cells(static_cast<std::uint64_t>(span));
            // Example: a span of 3 at column 2 fills columns 2, 3 and 4. Without duplication the
            // row gets [p, {}, {}]. `current` records p under all three columns, so a merge below
            // any of them finds it.
            for (long k = 0; k < span; ++k) {
                CellParagraphs cell = (k == 0 || duplicate) ? paragraphs : CellParagraphs();
                current[col + k] = paragraphs;
                row.push_back(std::move(cell));
            }
            col += span;
        }
        above = std::move(current);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string join_lines(const CellParagraphs& ps) { return text::join(ps, "\n"); }

// Each call gives a separate copy, so changing one element's metadata leaves `base` and the other
// elements alone.
model::ElementMetadataPtr copy_md(const model::ElementMetadata& base) { return std::make_shared<model::ElementMetadata>(base); }

/// The text an image stands for in the elements: its media id in brackets.
std::string media_reference(const Value& media) {
    // Example: media id abc gives "[abc]".
    std::string reference = "[";
    reference += media["media_id"].get<std::string>();
    reference += ']';
    return reference;
}

}  // namespace

Value DOCX2PythonLoader::attributes() const {
    Value a = Value::object();
    a["duplicate_merged_cells"] = duplicate_merged_cells;
    return a;
}

// The tag is scanned by hand to the rule in the comment below. Example: `<a href="u">x</a>`
// becomes `[x](u)`. "<a" must be followed by whitespace, so `<abbr>` is never matched. The label
// may not contain "<". An unmatched "<a" is copied as is, and the scan resumes just past it.
std::string DOCX2PythonLoader::_convert_hyperlinks(const std::string& s) {
    // <a\s+[^>]*href="([^"]*)"[^>]*>([^<]*)</a>
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t a = s.find("<a", i);
        if (a == std::string::npos) break;
        size_t p = a + 2;
        size_t ws = p;
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r' || s[p] == '\f' || s[p] == '\v')) ++p;
        size_t tag_end = s.find('>', p);
        bool matched = false;
        if (p > ws && tag_end != std::string::npos) {
            // The last href="..." inside the tag whose closing quote leaves the rest free of ">".
            std::string_view tag(s.data() + ws, tag_end - ws);
            size_t best = std::string::npos, best_end = 0;
            // Each href whose closing quote lies inside the tag replaces the one before, so the
            // last such href wins.
            for (size_t h = tag.find("href=\""); h != std::string::npos; h = tag.find("href=\"", h + 1)) {
                size_t q = tag.find('"', h + 6);
                if (q == std::string::npos) continue;
                best = h;
                best_end = q;
            }
            if (best != std::string::npos) {
                size_t close = s.find("</a>", tag_end + 1);
                size_t lt = s.find('<', tag_end + 1);
                // The next "<" must be the one that opens "</a>", so no other tag may sit inside
                // the label.
                if (close != std::string::npos && lt == close) {
                    std::string url = std::string(tag.substr(best + 6, best_end - best - 6));
                    std::string label = s.substr(tag_end + 1, close - tag_end - 1);
                    out.append(s, i, a - i);
                    out += "[" + label + "](" + url + ")";
                    i = close + 4;
                    matched = true;
                }
            }
        }
        if (!matched) {
            out.append(s, i, a + 2 - i);
            i = a + 2;
        }
    }
    out.append(s, i, std::string::npos);
    return out;
}

// `loaded_elements` is not used; the elements are turned into a list of dicts.
Value DOCX2PythonLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    return model::Element::to_list_dict(load_elements(source, kwargs));
}

model::ElementList DOCX2PythonLoader::load_elements(const std::string& source, const Kwargs& kwargs) {
    // The extension is checked before the package is opened.
    validate_file_extension(source, {"DOCX"}, "DOCX2Python Loader");
    DocxReader reader(source, max_table_cells_);
    ListNumbering numbering(reader.package(), reader.main_part());
    model::ElementMetadata base = create_base_element_metadata(office::reported_source(source, kwargs), model::DOCX);

    SharedMetadata styled(base, "style_name");
    model::ElementList body;
    // A body paragraph, then the paragraphs of the text boxes it anchors, each with its own style.
    auto add_paragraph = [&](const xmlNode* p) {
        auto add = [&](const xmlNode* q) {
            auto style = reader.style_name(q);
            // Body paragraphs lose trailing whitespace; header and footer text below is not
            // stripped. A paragraph with no style gets "" as its style name.
            body.emplace_back(text::rstrip(numbering.prefix(q) + reader.marked_text(q, reader.main_part())),
                              model::UNCATEGORIZED_TEXT, styled.with(style ? Value(*style) : Value("")));
        };
        add(p);
        for (const xmlNode* box_p : DocxReader::text_box_paragraphs(p)) add(box_p);
    };
    for (const DocxSection& section : reader.sections()) {
        for (xmlNode* block : section.blocks) {
            if (ooxml::is_elem(block, ns::W, "tbl")) {
                auto rows = read_table(reader, numbering, block, duplicate_merged_cells);
                // A table in which every row has at most one cell is read as plain paragraphs
                // instead of a TABLE element.
                bool is_table = false;
                for (const auto& r : rows)
                    if (r.size() > 1) is_table = true;
                if (is_table) {
                    TableGrid grid;
                    for (const auto& r : rows) {
                        std::vector<std::string> cells;
                        for (const auto& c : r) cells.push_back(join_lines(c));
                        grid.push_back(std::move(cells));
                    }
                    grid = trim_table_empty_cells(grid);
                    // A table that trimming leaves empty produces no element.
                    if (grid.empty()) continue;
                    auto md = copy_md(base);
                    Value raw = Value::array();
                    for (const auto& r : grid) raw.push_back(r);
                    // raw_table holds the trimmed grid as an array of rows of strings.
                    md->set("raw_table", std::move(raw));
                    body.emplace_back(office::table_text(grid), model::TABLE, md);
                } else {
                    // A one-column table reads as its paragraphs, each with its own style.
                    std::function<void(const xmlNode*)> walk = [&](const xmlNode* node) {
                        for (xmlNode* c = node->children; c != nullptr; c = c->next) {
                            if (ooxml::is_elem(c, ns::W, "p")) {
                                add_paragraph(c);
                            } else if (ooxml::is_elem(c, ns::W, "tr") || ooxml::is_elem(c, ns::W, "tc") ||
                                       ooxml::is_elem(c, ns::W, "tbl") || ooxml::is_elem(c, ns::W, "sdt") ||
                                       ooxml::is_elem(c, ns::W, "sdtContent")) {
                                walk(c);
                            }
                        }
                    };
                    walk(block);
                }
            } else {
                add_paragraph(block);
            }
        }
    }

    // Headers and footers share the base record; they go around the body, which is moved in
    // place rather than copied into a second list.
    auto plain = copy_md(base);
    // Every header and footer element points to the one `plain` record. It is replaced per element
    // only when media is attached below.
    auto header_footer = [&](bool footer) {
        model::ElementList out;
        for (const auto& [p, part] : reader.all_header_paragraphs(footer)) {
            const std::string& structure = footer ? model::FOOTER : model::HEADER;
            out.emplace_back(numbering.prefix(p) + reader.marked_text(p, part), structure, plain);
            for (const xmlNode* box_p : DocxReader::text_box_paragraphs(p))
                out.emplace_back(numbering.prefix(box_p) + reader.marked_text(box_p, part), structure, plain);
        }
        return out;
    };
    // The final order is headers, then body, then footers.
    model::ElementList headers = header_footer(false), footers = header_footer(true);
    model::ElementList elements = std::move(body);
    elements.reserve(headers.size() + elements.size() + footers.size());
    elements.insert(elements.begin(), std::make_move_iterator(headers.begin()), std::make_move_iterator(headers.end()));
    elements.insert(elements.end(), std::make_move_iterator(footers.begin()), std::make_move_iterator(footers.end()));

    // Pictures: each placeholder becomes a media reference, and the element is followed by
    // one image element per distinct picture it shows.
    office::ImageBudget budget("DOCX", source, max_image_bytes_);
    const auto& images = reader.images(budget);
    if (!images.empty()) {
        std::vector<std::pair<std::string, Value>> records;  // placeholder -> dumped media
        std::vector<std::uint64_t> sizes;
        for (const auto& [name, bytes] : images) {
            // One picture part of the package, wherever it is shown: its name and bytes make its id.
            Media media = Media::create_at(MediaType::IMAGE, qavo::support::ids::base64_encode(bytes),
                                           MediaContentType::BASE64, "docx " + name);
            // Each placeholder has the form "----media/<name>----", and it is found by plain text
            // search in each element.
            records.emplace_back("----media/" + name + "----", media.dump());
            sizes.push_back(bytes.size());
        }
        // The first element showing a picture uses the read that the budget already counted. Each
        // later element showing it takes its size from the budget again.
        std::vector<bool> placed(records.size(), false);
        model::ElementList with_images;
        for (auto& e : elements) {
            Value media_list = Value::array();
            for (size_t k = 0; k < records.size(); ++k) {
                const auto& [placeholder, dump] = records[k];
                if (e.text.find(placeholder) == std::string::npos) continue;
                // The first placement is the read already counted; each further one is a copy.
                if (placed[k]) budget.take(sizes[k], placeholder);
                placed[k] = true;
                // Every occurrence in this element is replaced, but the budget is charged only
                // once per element.
                e.text = text::replace_all(e.text, placeholder, media_reference(dump));
                media_list.push_back(dump);
            }
            if (media_list.empty()) {
                with_images.push_back(std::move(e));
                continue;
            }
            // A fresh copy is made before "media" is set, so the shared `plain` or style metadata
            // stays unchanged.
            auto md = copy_md(*e.metadata);
            md->set("media", media_list);
            e.metadata = md;
            with_images.push_back(e);
            // One IMAGE element per picture follows its element. Its text is the bracketed id, and
            // its metadata is a copy of `base` with a one-item media list.
            for (const Value& dump : media_list) {
                auto img_md = copy_md(base);
                Value one = Value::array();
                one.push_back(dump);
                img_md->set("media", std::move(one));
                with_images.emplace_back(media_reference(dump), model::IMAGE, img_md);
            }
        }
        elements = std::move(with_images);
    }

    // Notes: marker n takes the text of note n (all of its paragraphs).
    auto footnotes = reader.notes(false);
    auto endnotes = reader.notes(true);
    for (auto& e : elements) {
        if (e.text.find("----footnote") != std::string::npos)
            for (const auto& [id, t] : footnotes) e.text = text::replace_all(e.text, "----footnote" + id + "----", "[" + t + "]");
        if (e.text.find("----endnote") != std::string::npos)
            for (const auto& [id, t] : endnotes) e.text = text::replace_all(e.text, "----endnote" + id + "----", "[" + t + "]");
    }
    // Links are converted last, so link markup that came in with note text is converted too.
    for (auto& e : elements) e.text = _convert_hyperlinks(e.text);
    return elements;
}

}  // namespace qavo_vodoziv::loader::docx
