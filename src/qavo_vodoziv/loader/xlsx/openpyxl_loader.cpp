// The XLSX loader: workbook parts read through the package layer, sheets streamed cell by
// cell (no DOM), merged ranges filled from their top-left cell.
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "qavo_vodoziv/loader/ooxml/package.hpp"
#include "qavo_vodoziv/loader/xlsx/cell_text.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/errors.hpp"

namespace qavo_vodoziv::loader::xlsx {

namespace ooxml = qavo_vodoziv::loader::ooxml;
using ooxml::Package;

namespace {

struct SheetRef {
    std::string name;
    std::string part;  // "" when the sheet is no worksheet (a chart sheet)
};

struct Styles {
    std::unordered_set<long> date_styles;
    std::unordered_set<long> timedelta_styles;
};

struct StoredCell {
    std::uint32_t row;  // 1-based
    std::uint32_t col;  // 1-based
    std::string text;
};

struct MergeRange {
    std::uint32_t min_row, min_col, max_row, max_col;
};

/// "B12" -> (12, 2); false when malformed.
bool parse_coordinate(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
    size_t i = 0;
    std::uint64_t c = 0, r = 0;
    while (i < ref.size() && ref[i] == '$') ++i;
    size_t letters = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        c = c * 26 + static_cast<std::uint64_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        ++i;
        if (++letters > 3) return false;
    }
    while (i < ref.size() && ref[i] == '$') ++i;
    size_t digits = 0;
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i]))) {
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        ++i;
        if (++digits > 7) return false;
    }
    if (i != ref.size() || letters == 0 || digits == 0 || r == 0) return false;
    row = static_cast<std::uint32_t>(r);
    col = static_cast<std::uint32_t>(c);
    return true;
}

bool parse_range(std::string_view ref, MergeRange& out) {
    auto colon = ref.find(':');
    std::uint32_t r1, c1, r2, c2;
    if (colon == std::string_view::npos) {
        if (!parse_coordinate(ref, r1, c1)) return false;
        out = {r1, c1, r1, c1};
        return true;
    }
    if (!parse_coordinate(ref.substr(0, colon), r1, c1) || !parse_coordinate(ref.substr(colon + 1), r2, c2)) return false;
    out = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
    return true;
}

std::string reader_attr(xmlTextReader* r, const char* name) {
    xmlChar* v = xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar*>(name));
    if (v == nullptr) return {};
    std::string out = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return out;
}

bool reader_has_attr(xmlTextReader* r, const char* name) {
    xmlChar* v = xmlTextReaderGetAttribute(r, reinterpret_cast<const xmlChar*>(name));
    if (v == nullptr) return false;
    xmlFree(v);
    return true;
}

std::string_view reader_local(xmlTextReader* r) {
    const xmlChar* n = xmlTextReaderConstLocalName(r);
    return n == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(n));
}

bool is_text_node(int type) {
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA || type == XML_READER_TYPE_WHITESPACE ||
           type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
}

std::string reader_value(xmlTextReader* r) {
    const xmlChar* v = xmlTextReaderConstValue(r);
    return v == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(v));
}

[[noreturn]] void stream_fail(const Package& pkg, const std::string& part) {
    const xmlError* err = xmlGetLastError();
    std::string why = (err != nullptr && err->message != nullptr) ? err->message : "malformed XML";
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    pkg.fail("has a malformed XML part '" + part + "': " + why);
}

/// Reads nodes until the end; refuses a DTD. Calls `on_node` for every node.
template <class F>
void walk(const Package& pkg, const std::string& part, xmlTextReader* r, F&& on_node) {
    int rc;
    while ((rc = xmlTextReaderRead(r)) == 1) {
        int type = xmlTextReaderNodeType(r);
        if (type == XML_READER_TYPE_DOCUMENT_TYPE) pkg.fail("has a part '" + part + "' with a DTD, which is not allowed");
        if (type == XML_READER_TYPE_ENTITY_REFERENCE) pkg.fail("has a part '" + part + "' with an entity reference");
        on_node(type);
    }
    if (rc < 0) stream_fail(pkg, part);
}

/// Text of rich or plain string items (<si>, <is>): direct <t> plus run <t>, phonetic runs skipped.
class StringItemCollector {
public:
    void on_node(xmlTextReader* r, int type) {
        if (type == XML_READER_TYPE_ELEMENT) {
            std::string_view name = reader_local(r);
            if (name == "rPh") {
                if (!xmlTextReaderIsEmptyElement(r)) skip_depth_ = xmlTextReaderDepth(r);
            } else if (name == "t" && skip_depth_ < 0 && !xmlTextReaderIsEmptyElement(r)) {
                in_t_ = true;
            }
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            std::string_view name = reader_local(r);
            if (name == "rPh" && xmlTextReaderDepth(r) == skip_depth_) skip_depth_ = -1;
            if (name == "t") in_t_ = false;
        } else if (in_t_ && is_text_node(type)) {
            text_ += reader_value(r);
        }
    }
    std::string take() {
        std::string out = std::move(text_);
        text_.clear();
        in_t_ = false;
        skip_depth_ = -1;
        return out;
    }

private:
    std::string text_;
    bool in_t_ = false;
    int skip_depth_ = -1;
};

std::vector<std::string> read_shared_strings(const Package& pkg, const std::string& part) {
    std::vector<std::string> strings;
    pkg.stream_xml(part, [&](xmlTextReader* r) {
        StringItemCollector collector;
        bool in_si = false;
        walk(pkg, part, r, [&](int type) {
            if (type == XML_READER_TYPE_ELEMENT && reader_local(r) == "si") {
                if (xmlTextReaderIsEmptyElement(r)) {
                    strings.emplace_back();
                    return;
                }
                in_si = true;
                collector.take();
                return;
            }
            if (type == XML_READER_TYPE_END_ELEMENT && reader_local(r) == "si") {
                in_si = false;
                std::string text = collector.take();
                // The writer's escape of a literal "_x" sequence.
                for (size_t p; (p = text.find("x005F_")) != std::string::npos;) text.erase(p, 6);
                strings.push_back(std::move(text));
                return;
            }
            if (in_si) collector.on_node(r, type);
        });
    });
    return strings;
}

Styles read_styles(const Package& pkg, const std::string& part) {
    Styles styles;
    ooxml::XmlDocument doc = pkg.read_xml(part);
    std::unordered_map<long, std::string> custom;
    if (xmlNode* fmts = ooxml::child(doc.root(), ooxml::ns::S, "numFmts"))
        for (xmlNode* f : ooxml::children(fmts, ooxml::ns::S, "numFmt"))
            custom[std::strtol(ooxml::attr(f, nullptr, "numFmtId", "0").c_str(), nullptr, 10)] =
                ooxml::attr(f, nullptr, "formatCode");
    if (xmlNode* xfs = ooxml::child(doc.root(), ooxml::ns::S, "cellXfs")) {
        long idx = 0;
        for (xmlNode* xf : ooxml::children(xfs, ooxml::ns::S, "xf")) {
            long id = std::strtol(ooxml::attr(xf, nullptr, "numFmtId", "0").c_str(), nullptr, 10);
            std::optional<std::string> code;
            if (auto it = custom.find(id); it != custom.end())
                code = it->second;
            else
                code = builtin_format_code(static_cast<int>(id));
            if (code && is_date_format(*code)) styles.date_styles.insert(idx);
            if (code && is_timedelta_format(*code)) styles.timedelta_styles.insert(idx);
            ++idx;
        }
    }
    return styles;
}

/// The text of one cell as the workbook reader types its value; nullopt for no value.
std::optional<std::string> cell_value_text(const std::string& type, bool has_v, const std::string& v, long style,
                                           const Styles& styles, bool epoch_1904,
                                           const std::vector<std::string>& shared, const Package& pkg) {
    if (!has_v || v.empty()) return std::nullopt;
    if (type == "n") {
        if (styles.date_styles.count(style)) {
            char* end = nullptr;
            double serial = std::strtod(v.c_str(), &end);
            if (end == v.c_str()) return number_text(v);
            return serial_date_text(serial, epoch_1904, styles.timedelta_styles.count(style) != 0);
        }
        return number_text(v);
    }
    if (type == "s") {
        char* end = nullptr;
        long idx = std::strtol(v.c_str(), &end, 10);
        if (end == v.c_str() || idx < 0 || static_cast<size_t>(idx) >= shared.size())
            pkg.fail("refers to a shared string " + v + " that does not exist");
        return shared[static_cast<size_t>(idx)];
    }
    if (type == "b") return std::strtol(v.c_str(), nullptr, 10) != 0 ? "True" : "False";
    if (type == "d") return iso_date_text(v);
    return v;  // "str" (a formula's cached text), "e" (error code) and anything else: as stored
}

struct SheetData {
    std::vector<StoredCell> cells;
    std::vector<MergeRange> merges;
};

SheetData read_sheet(const Package& pkg, const std::string& part, const Styles& styles, bool epoch_1904,
                     const std::vector<std::string>& shared) {
    SheetData data;
    pkg.stream_xml(part, [&](xmlTextReader* r) {
        std::uint32_t row_counter = 0, col_counter = 0;
        // State of the cell being read.
        bool in_cell = false;
        int cell_depth = 0;
        std::string c_type;
        long c_style = 0;
        std::uint32_t c_row = 0, c_col = 0;
        bool in_v = false, has_v = false, in_is = false;
        std::string v_text;
        StringItemCollector inline_text;
        bool has_inline = false;

        auto finish_cell = [&]() {
            std::optional<std::string> text;
            if (c_type == "inlineStr") {
                if (has_inline) text = inline_text.take();
            } else {
                text = cell_value_text(c_type, has_v, v_text, c_style, styles, epoch_1904, shared, pkg);
            }
            if (text) data.cells.push_back({c_row, c_col, std::move(*text)});
            in_cell = false;
        };

        walk(pkg, part, r, [&](int type) {
            if (type == XML_READER_TYPE_ELEMENT) {
                std::string_view name = reader_local(r);
                if (in_cell) {
                    if (name == "v") {
                        in_v = !xmlTextReaderIsEmptyElement(r);
                        has_v = true;
                    } else if (name == "is") {
                        has_inline = true;
                        in_is = !xmlTextReaderIsEmptyElement(r);
                    } else if (in_is) {
                        inline_text.on_node(r, type);
                    }
                    return;
                }
                if (name == "row") {
                    std::string rr = reader_attr(r, "r");
                    row_counter = rr.empty() ? row_counter + 1 : static_cast<std::uint32_t>(std::strtoul(rr.c_str(), nullptr, 10));
                    col_counter = 0;
                } else if (name == "c") {
                    std::string ref = reader_attr(r, "r");
                    if (!ref.empty()) {
                        if (!parse_coordinate(ref, c_row, c_col)) pkg.fail("has a cell with a bad reference '" + ref + "' in '" + part + "'");
                        col_counter = c_col;
                    } else {
                        c_row = row_counter;
                        c_col = ++col_counter;
                    }
                    if (c_row == 0) c_row = 1;
                    c_type = reader_has_attr(r, "t") ? reader_attr(r, "t") : "n";
                    std::string s = reader_attr(r, "s");
                    c_style = s.empty() ? 0 : std::strtol(s.c_str(), nullptr, 10);
                    has_v = in_v = in_is = has_inline = false;
                    v_text.clear();
                    inline_text.take();
                    in_cell = true;
                    cell_depth = xmlTextReaderDepth(r);
                    if (xmlTextReaderIsEmptyElement(r)) finish_cell();
                } else if (name == "mergeCell") {
                    MergeRange m;
                    if (parse_range(reader_attr(r, "ref"), m)) data.merges.push_back(m);
                }
                return;
            }
            if (type == XML_READER_TYPE_END_ELEMENT) {
                if (!in_cell) return;
                std::string_view name = reader_local(r);
                if (name == "c" && xmlTextReaderDepth(r) == cell_depth) {
                    finish_cell();
                } else if (name == "v") {
                    in_v = false;
                } else if (name == "is") {
                    in_is = false;
                } else if (in_is) {
                    inline_text.on_node(r, type);
                }
                return;
            }
            if (in_cell) {
                if (in_v && is_text_node(type)) v_text += reader_value(r);
                else if (in_is) inline_text.on_node(r, type);
            }
        });
    });
    return data;
}

TableGrid build_grid(SheetData& data, std::uint64_t max_cells, const std::string& sheet_name, const Package& pkg) {
    // Drop merges that overlap an earlier one (a broken file); keep the first.
    std::vector<MergeRange> merges;
    for (const MergeRange& m : data.merges) {
        bool overlaps = false;
        for (const MergeRange& k : merges)
            if (!(m.max_row < k.min_row || m.min_row > k.max_row || m.max_col < k.min_col || m.min_col > k.max_col)) {
                overlaps = true;
                break;
            }
        if (!overlaps) merges.push_back(m);
        if (merges.size() > 100000) break;
    }
    // Last write of a coordinate wins, as in the reader's cell map.
    std::unordered_map<std::uint64_t, size_t> at;
    at.reserve(data.cells.size());
    auto key = [](std::uint32_t r, std::uint32_t c) { return (static_cast<std::uint64_t>(r) << 32) | c; };
    for (size_t i = 0; i < data.cells.size(); ++i) at[key(data.cells[i].row, data.cells[i].col)] = i;

    // Covered cells of a merge lose their own value.
    std::unordered_set<size_t> covered_values;
    std::vector<std::pair<const MergeRange*, const std::string*>> filled;
    for (const MergeRange& m : merges) {
        auto origin = at.find(key(m.min_row, m.min_col));
        const std::string* value = origin == at.end() ? nullptr : &data.cells[origin->second].text;
        std::uint64_t area = static_cast<std::uint64_t>(m.max_row - m.min_row + 1) * (m.max_col - m.min_col + 1);
        if (area <= 4 * at.size() + 64) {
            for (std::uint32_t r = m.min_row; r <= m.max_row; ++r)
                for (std::uint32_t c = m.min_col; c <= m.max_col; ++c) {
                    if (r == m.min_row && c == m.min_col) continue;
                    auto it = at.find(key(r, c));
                    if (it != at.end()) covered_values.insert(it->second);
                }
        } else {
            for (size_t i = 0; i < data.cells.size(); ++i) {
                const StoredCell& cell = data.cells[i];
                if (cell.row >= m.min_row && cell.row <= m.max_row && cell.col >= m.min_col && cell.col <= m.max_col &&
                    !(cell.row == m.min_row && cell.col == m.min_col))
                    covered_values.insert(i);
            }
        }
        filled.emplace_back(&m, value);
    }

    std::uint64_t rows = 0, cols = 0;
    for (const auto& [k, i] : at) {
        if (covered_values.count(i)) continue;
        rows = std::max<std::uint64_t>(rows, data.cells[i].row);
        cols = std::max<std::uint64_t>(cols, data.cells[i].col);
    }
    for (const auto& [m, value] : filled) {
        if (value == nullptr) continue;
        rows = std::max<std::uint64_t>(rows, m->max_row);
        cols = std::max<std::uint64_t>(cols, m->max_col);
    }
    if (rows * cols > max_cells)
        throw qavo::support::ValueError("Sheet '" + sheet_name + "' of '" + pkg.path() + "' spans " + std::to_string(rows) +
                                        " rows and " + std::to_string(cols) + " columns (" + std::to_string(rows * cols) +
                                        " cells), more than the limit of " + std::to_string(max_cells) + " cells");
    TableGrid grid(rows, std::vector<std::string>(cols));
    for (const auto& [k, i] : at) {
        if (covered_values.count(i)) continue;
        StoredCell& cell = data.cells[i];
        grid[cell.row - 1][cell.col - 1] = std::move(cell.text);
    }
    for (const auto& [m, value] : filled) {
        std::string text = value == nullptr ? std::string() : grid[m->min_row - 1][m->min_col - 1];
        for (std::uint64_t r = m->min_row; r <= std::min<std::uint64_t>(m->max_row, rows); ++r)
            for (std::uint64_t c = m->min_col; c <= std::min<std::uint64_t>(m->max_col, cols); ++c)
                if (!(r == m->min_row && c == m->min_col)) grid[r - 1][c - 1] = text;
    }
    return grid;
}

}  // namespace

Value OpenpyxlLoader::attributes() const {
    Value a = Value::object();
    a["max_cells"] = max_cells_;
    return a;
}

Value OpenpyxlLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    validate_file_extension(source, {"XLSX"}, "Openpyxl Loader");
    model::ElementMetadata base = create_base_element_metadata(office::reported_source(source, kwargs), model::XLSX);

    Package pkg(source, "XLSX");
    const std::string workbook = pkg.main_part();
    ooxml::XmlDocument wb = pkg.read_xml(workbook);
    bool epoch_1904 = false;
    if (xmlNode* pr = ooxml::child(wb.root(), ooxml::ns::S, "workbookPr"))
        epoch_1904 = ooxml::on_off(ooxml::attr(pr, nullptr, "date1904"), false);
    std::vector<SheetRef> sheets;
    if (xmlNode* list = ooxml::child(wb.root(), ooxml::ns::S, "sheets")) {
        for (xmlNode* s : ooxml::children(list, ooxml::ns::S, "sheet")) {
            SheetRef ref;
            ref.name = ooxml::attr(s, nullptr, "name");
            const ooxml::Relationship* rel = pkg.relationship(workbook, ooxml::attr(s, ooxml::ns::R, "id"));
            if (rel == nullptr) pkg.fail("lists a sheet '" + ref.name + "' without a part");
            if (rel->type.size() >= 10 && rel->type.compare(rel->type.size() - 10, 10, "/worksheet") == 0) ref.part = rel->part_name;
            sheets.push_back(std::move(ref));
        }
    }
    std::vector<std::string> shared;
    if (const auto* rel = pkg.relationship_by_type(workbook, ooxml::rel::SHARED_STRINGS); rel && pkg.has_part(rel->part_name))
        shared = read_shared_strings(pkg, rel->part_name);
    Styles styles;
    if (const auto* rel = pkg.relationship_by_type(workbook, ooxml::rel::STYLES); rel && pkg.has_part(rel->part_name))
        styles = read_styles(pkg, rel->part_name);

    Value out = Value::array();
    long long page = 0;
    for (const SheetRef& sheet : sheets) {
        ++page;
        TableGrid grid;
        if (!sheet.part.empty()) {
            SheetData data = read_sheet(pkg, sheet.part, styles, epoch_1904, shared);
            grid = build_grid(data, max_cells_, sheet.name, pkg);
        }
        Value element = Value::object();
        element["text"] = office::table_text(grid);
        element["structure"] = model::TABLE;
        Value md = base.dump();
        md["sheet_name"] = sheet.name;
        Value raw = Value::array();
        for (auto& row : grid) {
            Value r = Value::array();
            for (auto& cell : row) r.push_back(std::move(cell));
            raw.push_back(std::move(r));
        }
        md["raw_table"] = std::move(raw);
        md["page_number"] = page;
        element["metadata"] = std::move(md);
        out.push_back(std::move(element));
    }
    return out;
}

}  // namespace qavo_vodoziv::loader::xlsx
