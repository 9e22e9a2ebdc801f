// Reading a DOCX package for the two DOCX loaders.
#include "qavo_vodoziv/loader/docx/docx_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "support/system/fs.hpp"

namespace qavo_vodoziv::loader::docx {

namespace ns = ooxml::ns;
using ooxml::attr;
using ooxml::child;
using ooxml::children;
using ooxml::is_elem;

namespace {

// Namespace of markup compatibility, by which find_text_boxes and marked_walk recognise
// mc:AlternateContent and its mc:Choice and mc:Fallback branches.
constexpr const char* kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
// VML namespace, used to find v:imagedata pictures in legacy shapes while building marked text.
constexpr const char* kVmlNs = "urn:schemas-microsoft-com:vml";

/// The display names that differ from the stored ones.
std::string ui_style_name(const std::string& internal) {
    // Built once on first call. Lower-case stored names of built-in styles map to their
    // capitalised display form, so "heading 2" becomes "Heading 2"; any other name, such as
    // "Title" or a custom style, comes back unchanged.
    static const std::map<std::string, std::string> aliases = {
        {"caption", "Caption"},     {"footer", "Footer"},       {"header", "Header"},
        {"heading 1", "Heading 1"}, {"heading 2", "Heading 2"}, {"heading 3", "Heading 3"},
        {"heading 4", "Heading 4"}, {"heading 5", "Heading 5"}, {"heading 6", "Heading 6"},
        {"heading 7", "Heading 7"}, {"heading 8", "Heading 8"}, {"heading 9", "Heading 9"},
    };
    auto it = aliases.find(internal);
    return it == aliases.end() ? internal : it->second;
}

// Reads the W-namespace attribute `local` of `node` as a base-10 integer. A null node or an empty
// or absent attribute gives `fallback`; strtol reads only leading digits, so "12pt" gives 12 and
// "abc" gives 0.
long int_attr(const xmlNode* node, const char* local, long fallback) {
    if (node == nullptr) return fallback;
    std::string v = attr(node, ns::W, local);
    if (v.empty()) return fallback;
    return std::strtol(v.c_str(), nullptr, 10);
}

// Reads w:tcPr/w:gridSpan/@w:val, or 1 when it is absent. The clamp keeps every cell between 1 and
// kMaxGridSpan columns wide, so a span of 0, -3 or a huge number cannot make a row empty or
// enormous.
long grid_span(const xmlNode* tc) {
    long span = int_attr(child(child(tc, ns::W, "tcPr"), ns::W, "gridSpan"), "val", 1);
    return std::clamp(span, 1L, kMaxGridSpan);
}

/// True when the cell continues a vertical merge (w:vMerge without a value, or "continue").
bool continues_merge(const xmlNode* tc) {
    // No w:vMerge means the cell is not part of a vertical merge; "restart" (the first cell of a
    // merge) also returns false.
    xmlNode* vm = child(child(tc, ns::W, "tcPr"), ns::W, "vMerge");
    if (vm == nullptr) return false;
    std::string v = attr(vm, ns::W, "val");
    return v.empty() || v == "continue";
}

// Grid columns left empty before the row's first cell, or 0 without w:trPr/w:gridBefore. It is not
// clamped here: row_slots uses it raw for offsets, and row_cells clamps it.
long grid_before(const xmlNode* tr) { return int_attr(child(child(tr, ns::W, "trPr"), ns::W, "gridBefore"), "val", 0); }

/// The row before `tr` in its table, or nullptr.
const xmlNode* previous_row(const xmlNode* tr) {
    // Siblings that are not w:tr elements, such as whitespace text nodes, are stepped over. Only
    // siblings are searched, so the first row of a table returns nullptr.
    const xmlNode* prev = tr->prev;
    while (prev != nullptr && !is_elem(prev, ns::W, "tr")) prev = prev->prev;
    return prev;
}

// Plain text of one run. A w:br adds a newline only with no type or "textWrapping", so page and
// column breaks add nothing; drawings and other run content are dropped.
std::string run_plain_text(const xmlNode* r) {
    std::string out;
    for (const xmlNode* c = r->children; c != nullptr; c = c->next) {
        // Comparing against the node's own name keeps exactly the W-namespace elements and skips
        // text nodes and foreign elements.
        if (c->type != XML_ELEMENT_NODE || !is_elem(c, ns::W, reinterpret_cast<const char*>(c->name))) continue;
        std::string_view name = ooxml::local_name(c);
        if (name == "t") {
            out += ooxml::text_of(c);
        } else if (name == "tab" || name == "ptab") {
            out += '\t';
        } else if (name == "br") {
            std::string type = attr(c, ns::W, "type");
            if (type.empty() || type == "textWrapping") out += '\n';
        } else if (name == "cr") {
            out += '\n';
        } else if (name == "noBreakHyphen") {
            out += '-';
        }
    }
    return out;
}

/// True when `node` holds a text box body anywhere below it.
bool holds_text_box(const xmlNode* node) {
    // Depth-first search of every descendant element, stopping at the first w:txbxContent.
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (is_elem(c, ns::W, "txbxContent") || holds_text_box(c)) return true;
    }
    return false;
}

/// The text box bodies (w:txbxContent) below `node`, in document order, not looking inside
/// them. Of an mc:AlternateContent only one branch is read: the first Choice holding a text
/// box, else the Fallback, so that a box written in both forms counts once.
void find_text_boxes(const xmlNode* node, std::vector<const xmlNode*>& boxes) {
    // Recursion stops at each w:txbxContent, so boxes nested inside a box are left for
    // append_box_paragraphs to find through that box's paragraphs.
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // A box is often written twice, as a DrawingML Choice and a VML Fallback; reading one
        // branch keeps it from being listed twice.
        if (is_elem(c, kMcNs, "AlternateContent")) {
            const xmlNode* branch = nullptr;
            for (const xmlNode* choice : children(c, kMcNs, "Choice"))
                if (holds_text_box(choice)) {
                    branch = choice;
                    break;
                }
            // Used when no Choice holds a text box, including when there is no Choice at all; with
            // neither, the element adds nothing.
            if (branch == nullptr) branch = child(c, kMcNs, "Fallback");
            if (branch != nullptr) find_text_boxes(branch, boxes);
        } else if (is_elem(c, ns::W, "txbxContent")) {
            boxes.push_back(c);
        } else if (!(is_elem(c, ns::W, "t") || is_elem(c, ns::W, "pPr") || is_elem(c, ns::W, "rPr") || is_elem(c, ns::W, "del"))) {
            find_text_boxes(c, boxes);
        }
    }
}

/// The paragraphs of a text box body (or of a table, row or cell inside one), each followed
/// by the paragraphs of the text boxes it anchors.
void append_box_paragraphs(const xmlNode* container, std::vector<xmlNode*>& out) {
    // Output order is depth first: for a box whose paragraphs are A and B, where A anchors a box
    // holding C, the result is A, C, B.
    for (xmlNode* c = container->children; c != nullptr; c = c->next) {
        if (is_elem(c, ns::W, "p")) {
            out.push_back(c);
            std::vector<const xmlNode*> boxes;
            find_text_boxes(c, boxes);
            for (const xmlNode* box : boxes) append_box_paragraphs(box, out);
        } else if (is_elem(c, ns::W, "tbl") || is_elem(c, ns::W, "tr") || is_elem(c, ns::W, "tc") || is_elem(c, ns::W, "sdt") ||
                   is_elem(c, ns::W, "sdtContent") || is_elem(c, ns::W, "customXml")) {
            append_box_paragraphs(c, out);
        }
    }
}

// One empty paragraph styled "Header", parsed by header_paragraphs when no section up to the
// requested one references a default header.
const char* kHeaderXml =
    "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:p><w:pPr>"
    "<w:pStyle w:val=\"Header\"/></w:pPr></w:p></w:hdr>";
// The same for footers: one empty paragraph styled "Footer".
const char* kFooterXml =
    "<w:ftr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:p><w:pPr>"
    "<w:pStyle w:val=\"Footer\"/></w:pPr></w:p></w:ftr>";

}  // namespace

// The count runs over all calls on this reader. Reaching the limit exactly is allowed; with a
// limit of 10, rows of 6 and 4 cells pass and one more cell fails through pkg_->fail.
void DocxReader::count_table_cells(std::uint64_t n) const {
    table_cells_ += n;
    if (table_cells_ > max_table_cells_)
        pkg_->fail("has tables of more than the limit of " + std::to_string(max_table_cells_) + " cells");
}

// The package is opened and its main part parsed at once; the styles part is read here too, so
// later style lookups need no further reads.
DocxReader::DocxReader(const std::string& path, std::uint64_t max_table_cells)
    : pkg_(std::make_unique<ooxml::Package>(path, "DOCX")), max_table_cells_(max_table_cells) {
    // A document type declaration is read as python-docx reads it: its entities unexpanded.
    pkg_->accept_doctype();
    main_part_ = pkg_->main_part();
    document_ = pkg_->read_xml(main_part_);
    body_ = child(document_.root(), ns::W, "body");
    // Both checks are needed: the root must be w:document and it must hold a w:body, which
    // sections() walks.
    if (!is_elem(document_.root(), ns::W, "document") || body_ == nullptr)
        pkg_->fail("is not a valid DOCX package: its main part holds no document body");
    // Styles are read only when the main part has a styles relationship whose target part exists;
    // otherwise has_styles_ stays false.
    if (const auto* rel = pkg_->relationship_by_type(main_part_, ooxml::rel::STYLES); rel && pkg_->has_part(rel->part_name)) {
        has_styles_ = true;
        ooxml::XmlDocument styles = pkg_->read_xml(rel->part_name);
        for (xmlNode* s : children(styles.root(), ns::W, "style")) {
            StyleInfo info;
            info.type = attr(s, ns::W, "type");
            // A style whose w:name has no w:val keeps StyleInfo's default name.
            if (xmlNode* n = child(s, ns::W, "name"); n != nullptr && ooxml::has_attr(n, ns::W, "val"))
                info.name = ui_style_name(attr(n, ns::W, "val"));
            // An absent w:default reads as off.
            info.is_default = ooxml::on_off(attr(s, ns::W, "default"), false);
            // Each default paragraph style overwrites the last, so the last one in the part wins.
            if (info.type == "paragraph" && info.is_default) default_paragraph_style_ = info.name;
            std::string id = attr(s, ns::W, "styleId");
            // The first style with a given w:styleId is kept; later duplicates are ignored. A
            // style without an id is stored under the empty string.
            if (!styles_.count(id)) styles_[id] = info;
        }
    }
}

std::optional<std::string> DocxReader::default_paragraph_style() const {
    // Without a styles part every paragraph reads as "Normal"; with one, the answer is whatever
    // the constructor's style loop left in default_paragraph_style_.
    if (!has_styles_) return std::string("Normal");
    return default_paragraph_style_;
}

// A paragraph whose w:pPr holds a w:sectPr closes the section it belongs to, and the body-level
// w:sectPr gives the last section its properties. For P1, P2(sectPr A), T1, P3, sectPr B the
// result is {P1, P2; A} and {T1, P3; B}. Body children other than paragraphs, tables and section
// properties are dropped.
std::vector<DocxSection> DocxReader::sections() const {
    std::vector<DocxSection> out;
    DocxSection current;
    // Blocks inside content controls (w:sdt) count as body blocks in their place.
    std::vector<xmlNode*> blocks;
    // Nested content controls are flattened too; a w:sdt without w:sdtContent contributes nothing.
    std::function<void(xmlNode*)> collect = [&](xmlNode* parent) {
        for (xmlNode* c = parent->children; c != nullptr; c = c->next) {
            if (is_elem(c, ns::W, "sdt")) {
                if (xmlNode* content = child(c, ns::W, "sdtContent")) collect(content);
            } else {
                blocks.push_back(c);
            }
        }
    };
    collect(body_);
    for (xmlNode* c : blocks) {
        if (is_elem(c, ns::W, "p")) {
            current.blocks.push_back(c);
            if (xmlNode* sp = child(child(c, ns::W, "pPr"), ns::W, "sectPr")) {
                current.sect_pr = sp;
                out.push_back(std::move(current));
                current = DocxSection();
            }
        } else if (is_elem(c, ns::W, "tbl")) {
            current.blocks.push_back(c);
        } else if (is_elem(c, ns::W, "sectPr")) {
            // A body-level w:sectPr does not close the section, so any blocks after it still join
            // the current one.
            current.sect_pr = c;
        }
    }
    // The last section (also one without section properties, so that no content is lost).
    if (current.sect_pr != nullptr || !current.blocks.empty() || out.empty()) out.push_back(std::move(current));
    return out;
}

// Only runs that are direct children of the paragraph or of a direct w:hyperlink are read; runs
// inside other wrappers, such as w:ins or w:smartTag, add nothing here.
std::string DocxReader::plain_text(const xmlNode* p) const {
    std::string out;
    for (const xmlNode* c = p->children; c != nullptr; c = c->next) {
        if (is_elem(c, ns::W, "r")) {
            out += run_plain_text(c);
        } else if (is_elem(c, ns::W, "hyperlink")) {
            for (xmlNode* r : children(c, ns::W, "r")) out += run_plain_text(r);
        }
    }
    return out;
}

std::optional<std::string> DocxReader::style_name_for_id(const std::string& style_id) const {
    // An empty id, an unknown id or the id of a non-paragraph style all fall back to the
    // document's default paragraph style.
    if (style_id.empty()) return default_paragraph_style();
    auto it = styles_.find(style_id);
    if (it == styles_.end() || it->second.type != "paragraph") return default_paragraph_style();
    return it->second.name;
}

std::optional<std::string> DocxReader::style_name(const xmlNode* p) const {
    xmlNode* ps = child(child(p, ns::W, "pPr"), ns::W, "pStyle");
    return style_name_for_id(ps == nullptr ? std::string() : attr(ps, ns::W, "val"));
}

// Each row's slots are computed once and kept in row_slots_. Offsets strictly increase along a row
// because every span is at least 1, which the binary search below relies on.
const std::vector<DocxReader::CellSlot>& DocxReader::row_slots(const xmlNode* tr) const {
    if (auto it = row_slots_.find(tr); it != row_slots_.end()) return it->second;
    // The rows above that are not resolved yet, resolved top down (no recursion, so a long
    // merge chain cannot exhaust the stack).
    std::vector<const xmlNode*> pending{tr};
    // Collects `tr` and every unresolved row above it, nearest first, stopping at the first row
    // already resolved or at the table's top.
    for (const xmlNode* r = previous_row(tr); r != nullptr && !row_slots_.count(r); r = previous_row(r)) pending.push_back(r);
    const std::vector<CellSlot>* above = nullptr;
    // `above` starts as the slots of the resolved row just over the topmost pending row, or
    // nullptr when that row is the table's first.
    if (const xmlNode* r = previous_row(pending.back())) above = &row_slots_.at(r);
    // Rows are resolved from the top down, each using the slots of the row just above it.
    for (auto row = pending.rbegin(); row != pending.rend(); ++row) {
        std::vector<CellSlot> slots;
        long offset = grid_before(*row);
        for (xmlNode* tc : children(*row, ns::W, "tc")) {
            // A continuation shows the cell that starts the merge above it; a broken chain
            // (no cell above starting at the same grid column) shows the cell itself.
            xmlNode* shown = tc;
            if (above != nullptr && continues_merge(tc)) {
                auto hit = std::lower_bound(above->begin(), above->end(), offset,
                                            [](const CellSlot& s, long o) { return s.offset < o; });
                // Because `shown` is carried along, a whole chain points at its first cell. If row
                // 1 starts a merge at offset 0 and rows 2 and 3 continue it at offset 0, both
                // continuations show row 1's cell.
                if (hit != above->end() && hit->offset == offset) shown = hit->shown;
            }
            slots.push_back({offset, tc, shown});
            offset += grid_span(tc);
        }
        above = &row_slots_.emplace(*row, std::move(slots)).first->second;
    }
    // `tr` was pushed first into pending and is resolved last, so `above` ends on its own slots.
    return *above;
}

// With gridBefore 1 and cells A (span 2) and B, the result is [null, A, A, B] and 3 cells are
// counted; the leading empty columns are not counted.
std::vector<xmlNode*> DocxReader::row_cells(const xmlNode* tr) const {
    // Grid columns skipped before the first cell keep their places as empty cells.
    std::vector<xmlNode*> out(static_cast<size_t>(std::clamp(grid_before(tr), 0L, kMaxGridSpan)), nullptr);
    for (const CellSlot& slot : row_slots(tr)) {
        // The span is the shown cell's, so a merge continuation takes the width of the cell that
        // starts the merge.
        const long span = grid_span(slot.shown);
        count_table_cells(static_cast<std::uint64_t>(span));
        out.insert(out.end(), static_cast<size_t>(span), slot.shown);
    }
    return out;
}

// A null cell, as row_cells gives for skipped columns, yields "". Direct paragraphs are joined by
// newlines, empty ones included, so two empty paragraphs give "\n"; nested tables are not read.
std::string DocxReader::cell_text(const xmlNode* tc) const {
    std::string out;
    if (tc == nullptr) return out;
    bool first = true;
    for (xmlNode* p : children(tc, ns::W, "p")) {
        if (!first) out += '\n';
        out += plain_text(p);
        first = false;
    }
    return out;
}

// Only the paragraphs of the boxes anchored in `p`, and of boxes nested in them, are returned, not
// `p` itself.
std::vector<xmlNode*> DocxReader::text_box_paragraphs(const xmlNode* p) {
    std::vector<xmlNode*> out;
    std::vector<const xmlNode*> boxes;
    find_text_boxes(p, boxes);
    for (const xmlNode* box : boxes) append_box_paragraphs(box, out);
    return out;
}

// Each part is parsed at most once per reader; the returned reference points into parts_, which
// owns the parsed document.
const ooxml::XmlDocument& DocxReader::part_xml(const std::string& part) {
    auto it = parts_.find(part);
    if (it != parts_.end()) return it->second;
    return parts_.emplace(part, pkg_->read_xml(part)).first->second;
}

// A section without its own default header or footer inherits the nearest earlier one, so sections
// are searched from `index` back to the first. A reference without w:type counts as default, and
// the first one that resolves to an existing internal part wins. Only the part's top-level
// paragraphs are returned.
std::vector<xmlNode*> DocxReader::header_paragraphs(const std::vector<DocxSection>& sections, size_t index, bool footer) {
    const char* ref_name = footer ? "footerReference" : "headerReference";
    // Counts i from index down to 0 inclusive without wrapping below zero; `index` must be less
    // than sections.size().
    for (size_t i = index + 1; i-- > 0;) {
        const xmlNode* sp = sections[i].sect_pr;
        if (sp == nullptr) continue;
        for (xmlNode* ref : children(sp, ns::W, ref_name)) {
            std::string type = attr(ref, ns::W, "type", "default");
            if (type != "default") continue;
            const ooxml::Relationship* rel = pkg_->relationship(main_part_, attr(ref, ns::R, "id"));
            if (rel == nullptr || rel->external || !pkg_->has_part(rel->part_name)) continue;
            return children(part_xml(rel->part_name).root(), ns::W, "p");
        }
    }
    const char* xml = footer ? kFooterXml : kHeaderXml;
    auto doc = std::make_unique<ooxml::XmlDocument>(xmlReadMemory(xml, static_cast<int>(std::strlen(xml)), "default.xml", nullptr, XML_PARSE_NONET));
    std::vector<xmlNode*> out = children(doc->root(), ns::W, "p");
    // The returned nodes point into `doc`, so it is kept in synthesized_ for the reader's
    // lifetime; every such call parses a new copy.
    synthesized_.push_back(std::move(doc));
    return out;
}

// Lists the paragraphs of every header or footer part referenced by any section, of any type, such
// as first-page or even-page. Each paragraph is paired with its part name, which marked_text needs
// to resolve the part's relationships.
std::vector<std::pair<xmlNode*, std::string>> DocxReader::all_header_paragraphs(bool footer) {
    std::vector<std::pair<xmlNode*, std::string>> out;
    std::set<std::string> seen;
    const char* ref_name = footer ? "footerReference" : "headerReference";
    for (const DocxSection& s : sections()) {
        if (s.sect_pr == nullptr) continue;
        for (xmlNode* ref : children(s.sect_pr, ns::W, ref_name)) {
            const ooxml::Relationship* rel = pkg_->relationship(main_part_, attr(ref, ns::R, "id"));
            // `seen` lists a part shared by several sections or references only once, at its first
            // reference.
            if (rel == nullptr || rel->external || !pkg_->has_part(rel->part_name) || !seen.insert(rel->part_name).second) continue;
            // Paragraphs in table cells and content controls count too, in document order.
            std::function<void(xmlNode*)> walk = [&](xmlNode* node) {
                for (xmlNode* c = node->children; c != nullptr; c = c->next) {
                    if (is_elem(c, ns::W, "p")) out.emplace_back(c, rel->part_name);
                    else if (is_elem(c, ns::W, "tbl") || is_elem(c, ns::W, "tr") || is_elem(c, ns::W, "tc") ||
                             is_elem(c, ns::W, "sdt") || is_elem(c, ns::W, "sdtContent") || is_elem(c, ns::W, "customXml"))
                        walk(c);
                }
            };
            walk(part_xml(rel->part_name).root());
        }
    }
    return out;
}

// Resolves an image relationship of `part` to the base name of its target, so
// "/word/media/image1.png" gives "image1.png". External or unresolved targets give "", and names
// are cached by target part.
std::string DocxReader::image_name(const std::string& part, const std::string& rid) {
    const ooxml::Relationship* rel = pkg_->relationship(part, rid);
    if (rel == nullptr || rel->external || rel->part_name.empty()) return {};
    auto it = image_names_.find(rel->part_name);
    if (it != image_names_.end()) return it->second;
    std::string name = qavo::support::fs::base_name(rel->part_name);
    image_names_[rel->part_name] = name;
    return name;
}

// Builds a paragraph's text with markers: "----media/NAME----" for each picture,
// "----footnoteN----" or "----endnoteN----" for note references, and <a href="U">…</a> around
// linked text for _convert_hyperlinks.
void DocxReader::marked_walk(const xmlNode* node, const std::string& part, std::string& out) {
    for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        std::string_view name = ooxml::local_name(c);
        if (is_elem(c, kMcNs, "AlternateContent")) {
            // Unlike find_text_boxes, only the first mc:Choice is walked here, whatever it holds;
            // mc:Fallback is used only when there is no mc:Choice.
            if (xmlNode* choice = child(c, kMcNs, "Choice")) marked_walk(choice, part, out);
            else if (xmlNode* fb = child(c, kMcNs, "Fallback")) marked_walk(fb, part, out);
            continue;
        }
        if (is_elem(c, ns::A, "blip")) {
            std::string rid = attr(c, ns::R, "embed");
            if (!rid.empty()) {
                std::string img = image_name(part, rid);
                if (!img.empty()) out += "----media/" + img + "----";
            }
            continue;
        }
        if (is_elem(c, kVmlNs, "imagedata")) {
            std::string rid = attr(c, ns::R, "id");
            if (!rid.empty()) {
                std::string img = image_name(part, rid);
                if (!img.empty()) out += "----media/" + img + "----";
            }
            continue;
        }
        // Non-W elements, such as DrawingML and VML shapes, are searched only for pictures. One
        // named txbxContent is skipped because text box paragraphs are read separately through
        // text_box_paragraphs, so their text is not repeated.
        if (c->ns == nullptr || !is_elem(c, ns::W, reinterpret_cast<const char*>(c->name))) {
            // Drawing markup: look only for pictures inside it.
            if (!(name == "txbxContent")) marked_walk(c, part, out);
            continue;
        }
        if (name == "t") {
            out += ooxml::text_of(c);
        } else if (name == "tab" || name == "ptab") {
            out += '\t';
        } else if (name == "br" || name == "cr") {
            out += '\n';
        } else if (name == "noBreakHyphen") {
            out += '-';
        } else if (name == "pPr" || name == "rPr" || name == "delText" || name == "instrText" || name == "del" ||
                   name == "fldChar" || name == "txbxContent") {
            continue;
        } else if (name == "footnoteReference" || name == "endnoteReference") {
            // For w:id="3" this writes "----footnote3----"; the id matches the keys that notes()
            // returns.
            out += std::string("----") + (name == "footnoteReference" ? "footnote" : "endnote") + attr(c, ns::W, "id") + "----";
        } else if (name == "hyperlink") {
            // Only a hyperlink whose r:id resolves in this part's relationships is wrapped, using
            // the relationship target; anchor-only or unresolved links give their text alone.
            const ooxml::Relationship* rel = nullptr;
            std::string rid = attr(c, ns::R, "id");
            if (!rid.empty()) rel = pkg_->relationship(part, rid);
            if (rel != nullptr) {
                out += "<a href=\"" + rel->target + "\">";
                marked_walk(c, part, out);
                out += "</a>";
            } else {
                marked_walk(c, part, out);
            }
        } else {
            // Any other W element, such as a run, w:ins, w:smartTag or w:sdt, is walked through
            // transparently.
            marked_walk(c, part, out);
        }
    }
}

std::string DocxReader::marked_text(const xmlNode* p, const std::string& part) {
    std::string out;
    marked_walk(p, part, out);
    return out;
}

// Maps each note's w:id to its marked text: the note's paragraphs, each followed by its text box
// paragraphs, with empty ones skipped and the rest joined by newlines. A note with no text maps to
// "", and a later note with the same id replaces an earlier one.
std::map<std::string, std::string> DocxReader::notes(bool endnotes) {
    std::map<std::string, std::string> out;
    const auto* rel = pkg_->relationship_by_type(main_part_, endnotes ? ooxml::rel::ENDNOTES : ooxml::rel::FOOTNOTES);
    if (rel == nullptr || rel->external || !pkg_->has_part(rel->part_name)) return out;
    const ooxml::XmlDocument& doc = part_xml(rel->part_name);
    for (xmlNode* note : children(doc.root(), ns::W, endnotes ? "endnote" : "footnote")) {
        std::string text;
        bool first = true;
        for (xmlNode* p : children(note, ns::W, "p")) {
            std::vector<xmlNode*> paragraphs = {p};
            for (xmlNode* box_p : text_box_paragraphs(p)) paragraphs.push_back(box_p);
            for (xmlNode* q : paragraphs) {
                std::string t = marked_text(q, rel->part_name);
                if (t.empty()) continue;
                if (!first) text += '\n';
                text += t;
                first = false;
            }
        }
        out[attr(note, ns::W, "id")] = text;
    }
    return out;
}

// Built on the first call and cached; later calls return the same list without charging `budget`
// again. Images come from the main part and from its internal header, footer, footnote and endnote
// parts.
const std::vector<std::pair<std::string, std::string>>& DocxReader::images(office::ImageBudget& budget) {
    if (images_) return *images_;
    images_.emplace();
    std::set<std::string> seen;
    std::vector<std::string> parts = {main_part_};
    for (const auto& r : pkg_->relationships(main_part_)) {
        // True when the relationship type ends with "/" plus the suffix, as a header
        // relationship's type ends with "/header".
        auto ends_with = [&](const char* suffix) {
            std::string s = std::string("/") + suffix;
            return r.type.size() >= s.size() && r.type.compare(r.type.size() - s.size(), s.size(), s) == 0;
        };
        if (!r.external && (ends_with("header") || ends_with("footer") || ends_with("footnotes") || ends_with("endnotes")))
            parts.push_back(r.part_name);
    }
    for (const std::string& part : parts) {
        for (const auto& r : pkg_->relationships(part)) {
            std::string suffix = "/image";
            if (r.external || r.type.size() < suffix.size() || r.type.compare(r.type.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            if (!pkg_->has_part(r.part_name)) continue;
            std::string name = qavo::support::fs::base_name(r.part_name);
            // Images are keyed by base name, so a second part with the same file name in another
            // folder is not read; the first one found wins.
            if (!seen.insert(name).second) continue;
            // When the size stored for the part does not fit the budget, that size is charged
            // before any bytes are read; the bytes actually read are charged after.
            if (const std::uint64_t hint = pkg_->part_size(r.part_name); !budget.fits(hint)) budget.take(hint, r.part_name);
            std::string bytes = pkg_->read_part(r.part_name);
            budget.take(bytes.size(), r.part_name);
            images_->emplace_back(name, std::move(bytes));
        }
    }
    return *images_;
}

}  // namespace qavo_vodoziv::loader::docx
