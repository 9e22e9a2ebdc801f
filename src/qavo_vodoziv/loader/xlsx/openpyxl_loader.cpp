// The XLSX loader: workbook parts read through the package layer, sheets streamed cell by
// cell (no DOM), merged ranges filled from their top-left cell.
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/ooxml/office_common.hpp"
#include "qavo_vodoziv/loader/ooxml/package.hpp"
#include "qavo_vodoziv/loader/xlsx/cell_text.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/system/interrupt.hpp"
#include "support/core/errors.hpp"
#include "support/system/parallel.hpp"
#include "support/json/markdown_table.hpp"

namespace qavo_vodoziv::loader::xlsx {

namespace ooxml = qavo_vodoziv::loader::ooxml;
namespace parallel = qavo::support::parallel;
using ooxml::Package;

namespace {

// Sheets of this many cells render their Markdown on a second thread while their raw table
// is copied: below it, handing the work over costs about what it saves.
constexpr size_t kCellsForTwoThreads = 1 << 14;

struct SheetRef {
    std::string name;
    std::string part;  // "" when the sheet is no worksheet (a chart sheet)
};

struct Styles {
    std::unordered_set<long> date_styles;
    std::unordered_set<long> timedelta_styles;
};

/// The cell texts of one sheet, in large blocks so that views into them stay valid while
/// more are added.
class TextArena {
public:
    std::string_view add(std::string_view s) {
        if (s.empty()) return {};
        if (s.size() > kBlock / 8) return large_.emplace_back(s);
        if (blocks_.empty() || used_ + s.size() > kBlock) {
            blocks_.emplace_back(new char[kBlock]);
            used_ = 0;
        }
        char* at = blocks_.back().get() + used_;
        std::memcpy(at, s.data(), s.size());
        used_ += s.size();
        return {at, s.size()};
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;
    std::deque<std::string> large_;
};

/// A cell position as one sortable number: the 1-based row above the 1-based column.
std::uint64_t position_key(std::uint64_t row, std::uint64_t col) { return (row << 32) | col; }
std::uint32_t key_row(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }
std::uint32_t key_col(std::uint64_t key) { return static_cast<std::uint32_t>(key & 0xFFFFFFFFu); }

struct MergeRange {
    std::uint32_t min_row, min_col, max_row, max_col;
};

/// "B12" -> (12, 2); false when malformed. Row 0 ("A0") is taken only where `row_zero` says.
bool parse_coordinate(std::string_view ref, std::uint32_t& row, std::uint32_t& col, bool row_zero = false) {
    size_t i = 0;
    std::uint64_t c = 0, r = 0;
    while (i < ref.size() && ref[i] == '$') ++i;
    size_t letters = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        c = c * 26 + static_cast<std::uint64_t>((ref[i] & ~0x20) - 'A' + 1);
        ++i;
        if (++letters > 3) return false;
    }
    while (i < ref.size() && ref[i] == '$') ++i;
    size_t digits = 0;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
        ++i;
        if (++digits > 7) return false;
    }
    if (i != ref.size() || letters == 0 || digits == 0 || (r == 0 && !row_zero)) return false;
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

/// True when the NUL-terminated `name` (an element's or attribute's local name) is `want`,
/// compared in line: it runs for every element and attribute of a sheet, where a call into
/// the C library costs more than the comparison itself.
template <size_t N>
bool named(const char* name, const char (&want)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (name[i] != want[i]) return false;
    return true;
}

/// Rich or plain string items (<si>, <is>): direct <t> text plus run <t> text; phonetic runs skipped.
struct StringItemState {
    std::string text;
    int depth = 0;        // element depth inside the item
    int rph_depth = -1;   // depth of an open <rPh>
    bool in_t = false;

    void start(const char* name) {
        ++depth;
        if (named(name, "rPh") && rph_depth < 0) rph_depth = depth;
        else if (named(name, "t") && rph_depth < 0) in_t = true;
    }
    void end(const char* name) {
        if (named(name, "t")) in_t = false;
        if (depth == rph_depth) rph_depth = -1;
        --depth;
    }
    void chars(const xmlChar* ch, int len) {
        if (in_t) text.append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
    }
    void reset() {
        text.clear();
        depth = 0;
        rph_depth = -1;
        in_t = false;
    }
};

/// Tells the elements of the sheet namespace (or its strict twin) from those of any other, such
/// as an early draft's, while a part streams by. A parser hands every element in the scope of
/// one namespace declaration the same URI pointer, so each URI's text is compared once; a new
/// URI can only come with an element that declares namespaces, where the answers kept are
/// dropped (so a pointer is never taken for a string it no longer holds).
class SheetNamespace {
public:
    /// Called at each element's start with the number of namespaces the element declares.
    void element_start(int nb_namespaces) {
        if (nb_namespaces != 0) own_ = other_ = nullptr;
    }
    /// True when `uri` (an element's namespace, as the parser reports it) is the sheet namespace.
    bool own(const xmlChar* uri) {
        if (uri == nullptr) return false;
        if (uri == own_) return true;
        if (uri == other_) return false;
        const bool is_own = ooxml::in_namespace(uri, ooxml::ns::S);
        (is_own ? own_ : other_) = uri;
        return is_own;
    }

private:
    const xmlChar* own_ = nullptr;
    const xmlChar* other_ = nullptr;
};

struct SharedStringsState : ooxml::SaxState {
    std::vector<std::string> strings;
    StringItemState item;
    SheetNamespace ns;
    bool in_si = false;
};

/// The strings of a shared strings part: its items of the sheet namespace, in order.
std::vector<std::string> read_shared_strings(const Package& pkg, const std::string& part) {
    SharedStringsState state;
    xmlSAXHandler h{};
    h.startElementNs = [](void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int nb_namespaces,
                          const xmlChar**, int, int, const xmlChar**) {
        auto* st = static_cast<SharedStringsState*>(ctx);
        st->ns.element_start(nb_namespaces);
        const char* name = reinterpret_cast<const char*>(local);
        if (!st->in_si) {
            // An item of another namespace (an early draft's) is no string of this table.
            if (named(name, "si") && st->ns.own(uri)) {
                st->in_si = true;
                st->item.reset();
            }
            return;
        }
        st->item.start(name);
    };
    h.endElementNs = [](void* ctx, const xmlChar* local, const xmlChar*, const xmlChar*) {
        auto* st = static_cast<SharedStringsState*>(ctx);
        const char* name = reinterpret_cast<const char*>(local);
        if (!st->in_si) return;
        if (st->item.depth == 0 && named(name, "si")) {
            st->in_si = false;
            std::string text = std::move(st->item.text);
            // The writer's escape of a literal "_x" sequence.
            for (size_t p; (p = text.find("x005F_")) != std::string::npos;) text.erase(p, 6);
            try {
                st->strings.push_back(std::move(text));
            } catch (...) {
                st->stop(std::current_exception());
            }
            return;
        }
        st->item.end(name);
    };
    h.characters = [](void* ctx, const xmlChar* ch, int len) {
        auto* st = static_cast<SharedStringsState*>(ctx);
        if (st->in_si) st->item.chars(ch, len);
    };
    h.ignorableWhitespace = h.characters;
    h.cdataBlock = h.characters;
    pkg.stream_sax(part, h, &state);
    return std::move(state.strings);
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

/// What is still to be done to a stored number once the sheet is read.
enum class Pending : std::uint8_t { kNone, kNumber, kDate, kDuration };

/// True for the stored numbers that read back as written: plain digits without a leading zero.
bool is_plain_integer(std::string_view v) {
    if (v.empty() || v.size() >= 19 || v[0] == '0') return false;
    for (char ch : v)
        if (ch < '0' || ch > '9') return false;
    return true;
}

/// The text of a stored number (`kNumber`) or date serial (`kDate`, `kDuration`).
std::string pending_text(Pending kind, std::string_view stored, bool epoch_1904) {
    if (kind == Pending::kNumber) return number_text(stored);
    std::string v(stored);
    char* end = nullptr;
    double serial = std::strtod(v.c_str(), &end);
    if (end == v.c_str()) return number_text(v);
    return serial_date_text(serial, epoch_1904, kind == Pending::kDuration);
}

/// The text of one cell as the workbook reader types its value; nullopt for no value. Shared
/// strings are answered in place, other texts are kept in `texts`. Numbers are kept as
/// stored, with `pending` telling how to write them (done later, on several threads).
std::optional<std::string_view> cell_value_text(std::string_view type, bool has_v, const std::string& v, long style,
                                                const Styles& styles, const std::vector<std::string>& shared,
                                                const Package& pkg, TextArena& texts, Pending& pending) {
    pending = Pending::kNone;
    if (!has_v || v.empty()) return std::nullopt;
    if (type == "n") {
        if (!styles.date_styles.empty() && styles.date_styles.count(style))
            pending = styles.timedelta_styles.count(style) != 0 ? Pending::kDuration : Pending::kDate;
        else if (!is_plain_integer(v))
            pending = Pending::kNumber;
        return texts.add(v);
    }
    if (type == "s") {
        char* end = nullptr;
        long idx = std::strtol(v.c_str(), &end, 10);
        if (end == v.c_str() || idx < 0 || static_cast<size_t>(idx) >= shared.size())
            pkg.fail("refers to a shared string " + v + " that does not exist");
        return std::string_view(shared[static_cast<size_t>(idx)]);
    }
    if (type == "b") return std::strtol(v.c_str(), nullptr, 10) != 0 ? std::string_view("True") : std::string_view("False");
    if (type == "d") return texts.add(iso_date_text(v));
    return texts.add(v);  // "str" (a formula's cached text), "e" (error code) and anything else: as stored
}

/// The cells of a sheet that hold a value, in file order: positions and texts side by side,
/// so that a full grid stored in order is already the grid's list of texts.
struct SheetData {
    std::vector<std::uint64_t> keys;
    std::vector<std::string_view> cells;  // in `texts`, `more_texts` or the shared strings
    std::vector<std::uint32_t> pending;    // indexes of the cells whose numbers are still as stored
    std::vector<Pending> pending_kinds;
    std::vector<MergeRange> merges;
    // The furthest column of a value in row 0 ("A0"): openpyxl keeps such a cell out of every
    // row it shows, but counts its column in the sheet's width.
    std::uint32_t row_zero_cols = 0;
    TextArena texts;
    std::deque<TextArena> more_texts;

    /// Writes the numbers still as stored, in blocks on several threads.
    void finish_numbers(bool epoch_1904) {
        if (pending.empty()) return;
        const size_t threads = parallel::threads_for(pending.size(), 1 << 15, 8);
        for (size_t t = 0; t < threads; ++t) more_texts.emplace_back();
        parallel::for_each_block(pending.size(), threads, [&](size_t first, size_t last, size_t block) {
            TextArena& out = more_texts[block];
            for (size_t k = first; k < last; ++k) {
                std::string_view& cell = cells[pending[k]];
                std::string text = pending_text(pending_kinds[k], cell, epoch_1904);
                if (text != cell) cell = out.add(text);
            }
        });
        std::vector<std::uint32_t>().swap(pending);
        std::vector<Pending>().swap(pending_kinds);
    }
};

struct SheetState : ooxml::SaxState {
    const Package* pkg = nullptr;
    const std::string* part = nullptr;
    const Styles* styles = nullptr;
    const std::vector<std::string>* shared = nullptr;
    bool epoch_1904 = false;
    SheetData data;
    std::uint32_t row_counter = 0, col_counter = 0;
    // Element depth in the part (inside a cell, the cell's: `depth_in_cell` counts on from
    // it), and the depths of the open row and merge list (-1: none open). Only the sheet's own
    // namespace makes a row or a merge list: the rows of an early draft's namespace hold no
    // cells, as openpyxl reads them.
    int depth = 0, row_depth = -1, merges_depth = -1;
    SheetNamespace ns;
    // The cell being read: any element directly inside a row.
    bool in_cell = false;
    int depth_in_cell = 0;
    char c_type[16] = "n";
    long c_style = 0;
    std::uint32_t c_row = 0, c_col = 0;
    bool in_v = false, has_v = false, in_is = false, has_inline = false;
    std::string v_text;
    StringItemState inline_item;

    void finish_cell() {
        std::optional<std::string_view> text;
        Pending pending = Pending::kNone;
        if (named(c_type, "inlineStr")) {
            if (has_inline) text = data.texts.add(inline_item.text);
        } else {
            text = cell_value_text(c_type, has_v, v_text, c_style, *styles, *shared, *pkg, data.texts, pending);
        }
        if (text && c_row == 0) {
            data.row_zero_cols = std::max(data.row_zero_cols, c_col);
        } else if (text) {
            if (pending != Pending::kNone) {
                data.pending.push_back(static_cast<std::uint32_t>(data.cells.size()));
                data.pending_kinds.push_back(pending);
            }
            data.keys.push_back(position_key(c_row, c_col));
            data.cells.push_back(*text);
        }
        in_cell = false;
    }
};

std::string_view attr_value(const xmlChar** attrs, int i) {
    const char* b = reinterpret_cast<const char*>(attrs[i * 5 + 3]);
    const char* e = reinterpret_cast<const char*>(attrs[i * 5 + 4]);
    return std::string_view(b, static_cast<size_t>(e - b));
}

/// The cells of a worksheet part that hold a value, and its merged ranges. The rows, values,
/// inline strings and merge lists are those of the sheet namespace; any element directly inside
/// such a row is a cell.
SheetData read_sheet(const Package& pkg, const std::string& part, const Styles& styles, bool epoch_1904,
                     const std::vector<std::string>& shared) {
    SheetState state;
    state.pkg = &pkg;
    state.part = &part;
    state.styles = &styles;
    state.shared = &shared;
    state.epoch_1904 = epoch_1904;
    // Room for as many cells as the part can hold (a cell with a value takes at least 22
    // bytes), so that the list is never moved while it grows; untouched room costs nothing.
    constexpr std::uint64_t kMinCellBytes = 22, kMostReserved = 1 << 23;
    const auto room = static_cast<size_t>(std::min(pkg.part_size(part) / kMinCellBytes, kMostReserved));
    state.data.keys.reserve(room);
    state.data.cells.reserve(room);
    xmlSAXHandler h{};
    h.startElementNs = [](void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int nb_namespaces,
                          const xmlChar**, int nb_attributes, int, const xmlChar** attrs) {
        auto* st = static_cast<SheetState*>(ctx);
        st->ns.element_start(nb_namespaces);
        try {
            const char* name = reinterpret_cast<const char*>(local);
            if (st->in_cell) {
                ++st->depth_in_cell;
                if (st->depth_in_cell == 1 && named(name, "v") && st->ns.own(uri)) {
                    st->in_v = true;
                    st->has_v = true;
                } else if (st->depth_in_cell == 1 && named(name, "is") && st->ns.own(uri)) {
                    st->in_is = true;
                    st->has_inline = true;
                    st->inline_item.reset();
                } else if (st->in_is) {
                    st->inline_item.start(name);
                }
                return;
            }
            ++st->depth;
            if (st->row_depth >= 0 && st->depth == st->row_depth + 1) {
                std::string_view ref;
                std::strcpy(st->c_type, "n");
                st->c_style = 0;
                for (int i = 0; i < nb_attributes; ++i) {
                    const char* an = reinterpret_cast<const char*>(attrs[i * 5]);
                    if (attrs[i * 5 + 2] != nullptr) continue;  // namespaced attributes are not the cell's own
                    std::string_view av = attr_value(attrs, i);
                    if (named(an, "r")) {
                        ref = av;
                    } else if (named(an, "t")) {
                        size_t n = std::min(av.size(), sizeof st->c_type - 1);
                        std::memcpy(st->c_type, av.data(), n);
                        st->c_type[n] = '\0';
                    } else if (named(an, "s")) {
                        long v = 0;
                        for (char ch : av) {
                            if (ch < '0' || ch > '9') break;
                            v = v * 10 + (ch - '0');
                            if (v > 100000000) break;
                        }
                        st->c_style = v;
                    }
                }
                if (!ref.empty()) {
                    if (!parse_coordinate(ref, st->c_row, st->c_col, true))
                        st->pkg->fail("has a cell with a bad reference '" + std::string(ref) + "' in '" + *st->part + "'");
                    st->col_counter = st->c_col;
                } else {
                    st->c_row = st->row_counter;
                    st->c_col = ++st->col_counter;
                }
                st->has_v = st->in_v = st->in_is = st->has_inline = false;
                st->v_text.clear();
                st->in_cell = true;
                st->depth_in_cell = 0;
            } else if (named(name, "row") && st->ns.own(uri)) {
                std::uint32_t r = 0;
                bool has_r = false;
                for (int i = 0; i < nb_attributes; ++i) {
                    if (!named(reinterpret_cast<const char*>(attrs[i * 5]), "r") || attrs[i * 5 + 2] != nullptr) continue;
                    has_r = true;
                    for (char ch : attr_value(attrs, i)) {
                        if (ch < '0' || ch > '9') break;
                        r = r * 10 + static_cast<std::uint32_t>(ch - '0');
                        if (r > 100000000) break;
                    }
                }
                st->row_counter = has_r ? r : st->row_counter + 1;
                st->col_counter = 0;
                st->row_depth = st->depth;
            } else if (named(name, "mergeCells") && st->ns.own(uri)) {
                st->merges_depth = st->depth;
            } else if (st->merges_depth >= 0 && st->depth == st->merges_depth + 1 && named(name, "mergeCell")) {
                for (int i = 0; i < nb_attributes; ++i) {
                    if (!named(reinterpret_cast<const char*>(attrs[i * 5]), "ref")) continue;
                    MergeRange m;
                    if (parse_range(attr_value(attrs, i), m)) st->data.merges.push_back(m);
                }
            }
        } catch (...) {
            st->stop(std::current_exception());
        }
    };
    h.endElementNs = [](void* ctx, const xmlChar* local, const xmlChar*, const xmlChar*) {
        auto* st = static_cast<SheetState*>(ctx);
        if (!st->in_cell) {
            const int depth = st->depth--;
            if (depth == st->row_depth) st->row_depth = -1;
            if (depth == st->merges_depth) st->merges_depth = -1;
            return;
        }
        try {
            const char* name = reinterpret_cast<const char*>(local);
            if (st->depth_in_cell == 0) {
                --st->depth;
                st->finish_cell();  // the cell's end
                return;
            }
            if (st->depth_in_cell == 1 && st->in_v && named(name, "v")) st->in_v = false;
            else if (st->depth_in_cell == 1 && st->in_is && named(name, "is")) st->in_is = false;
            else if (st->in_is) st->inline_item.end(name);
            --st->depth_in_cell;
        } catch (...) {
            st->stop(std::current_exception());
        }
    };
    h.characters = [](void* ctx, const xmlChar* ch, int len) {
        auto* st = static_cast<SheetState*>(ctx);
        if (!st->in_cell) return;
        if (st->in_v) st->v_text.append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
        else if (st->in_is) st->inline_item.chars(ch, len);
    };
    h.ignorableWhitespace = h.characters;
    h.cdataBlock = h.characters;
    pkg.stream_sax(part, h, &state);
    state.data.finish_numbers(epoch_1904);
    return std::move(state.data);
}

/// A sheet's grid as views into its texts, row after row.
struct ViewGrid {
    size_t rows = 0, cols = 0;
    std::vector<std::string_view> cells;
};

/// The grid of a sheet; `used` cells of the workbook's `max_cells` are taken by earlier sheets.
ViewGrid build_grid(SheetData& data, std::uint64_t max_cells, std::uint64_t used, const std::string& sheet_name,
                    const Package& pkg) {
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
    // Cells sorted by position; of two cells at one position the later one wins.
    std::vector<std::uint64_t>& keys = data.keys;
    std::vector<std::string_view>& texts = data.cells;
    if (!std::is_sorted(keys.begin(), keys.end(), std::less_equal<>())) {
        std::vector<size_t> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        std::vector<std::uint64_t> sorted_keys;
        std::vector<std::string_view> sorted_texts;
        sorted_keys.reserve(keys.size());
        sorted_texts.reserve(keys.size());
        for (size_t i : order) {
            if (!sorted_keys.empty() && sorted_keys.back() == keys[i]) {
                sorted_texts.back() = texts[i];
            } else {
                sorted_keys.push_back(keys[i]);
                sorted_texts.push_back(texts[i]);
            }
        }
        keys.swap(sorted_keys);
        texts.swap(sorted_texts);
    }
    auto has_cell = [&](std::uint32_t r, std::uint32_t c) {
        return std::binary_search(keys.begin(), keys.end(), position_key(r, c));
    };

    // Covered cells of a merge lose their own value; a merge whose top-left cell holds a
    // value counts towards the extent.
    std::vector<bool> covered(keys.size(), false);
    std::vector<std::pair<const MergeRange*, bool>> filled;
    for (const MergeRange& m : merges) {
        auto lo = std::lower_bound(keys.begin(), keys.end(), position_key(m.min_row, 0));
        for (auto it = lo; it != keys.end() && key_row(*it) <= m.max_row; ++it)
            if (key_col(*it) >= m.min_col && key_col(*it) <= m.max_col && *it != position_key(m.min_row, m.min_col))
                covered[static_cast<size_t>(it - keys.begin())] = true;
        filled.emplace_back(&m, has_cell(m.min_row, m.min_col));
    }

    std::uint64_t rows = 0, cols = 0, all_cols = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        all_cols = std::max<std::uint64_t>(all_cols, key_col(keys[i]));
        if (covered[i]) continue;
        rows = std::max<std::uint64_t>(rows, key_row(keys[i]));
        cols = std::max<std::uint64_t>(cols, key_col(keys[i]));
    }
    for (const auto& [m, has_value] : filled) {
        if (!has_value) continue;
        rows = std::max<std::uint64_t>(rows, m->max_row);
        cols = std::max<std::uint64_t>(cols, m->max_col);
    }
    cols = rows == 0 ? 0 : std::max<std::uint64_t>(cols, data.row_zero_cols);
    if (rows * cols > max_cells || used + rows * cols > max_cells)
        throw qavo::support::ValueError("Sheet '" + sheet_name + "' of '" + pkg.path() + "' spans " + std::to_string(rows) +
                                        " rows and " + std::to_string(cols) + " columns (" + std::to_string(rows * cols) +
                                        " cells), which with the " + std::to_string(used) +
                                        " cells of the sheets before it is more than the limit of " +
                                        std::to_string(max_cells) + " cells");
    ViewGrid grid;
    grid.rows = static_cast<size_t>(rows);
    grid.cols = static_cast<size_t>(cols);
    auto at = [&](std::uint64_t r, std::uint64_t c) -> std::string_view& { return grid.cells[(r - 1) * cols + (c - 1)]; };
    const bool full = keys.size() == rows * cols && all_cols <= cols && (keys.empty() || key_row(keys.back()) <= rows);
    if (full) {
        // Every position holds a cell, in order: the texts are the grid (covered cells are
        // overwritten below).
        grid.cells = std::move(texts);
    } else {
        grid.cells.resize(grid.rows * grid.cols);
        for (size_t i = 0; i < keys.size(); ++i)
            if (!covered[i]) at(key_row(keys[i]), key_col(keys[i])) = texts[i];
    }
    for (const auto& [m, has_value] : filled) {
        if (m->min_row > rows || m->min_col > cols) continue;
        std::string_view text = has_value ? at(m->min_row, m->min_col) : std::string_view();
        // A long text stays in its top-left cell: repeated it would multiply the sheet.
        if (text.size() > qavo::support::markdown::kMaxRepeatedCellText) text = std::string_view();
        for (std::uint64_t r = m->min_row; r <= std::min<std::uint64_t>(m->max_row, rows); ++r)
            for (std::uint64_t c = m->min_col; c <= std::min<std::uint64_t>(m->max_col, cols); ++c)
                if (!(r == m->min_row && c == m->min_col)) at(r, c) = text;
    }
    return grid;
}

/// The first child element of `node` named `local`, in any namespace.
xmlNode* named_child(const xmlNode* node, std::string_view local) {
    for (xmlNode* c : ooxml::element_children(node))
        if (ooxml::local_name(c) == local) return c;
    return nullptr;
}

/// The content types of a workbook's main part (ISO/IEC 29500 and the macro-enabled and template kinds).
bool is_workbook_type(const std::string& type) {
    static const char* const kTypes[] = {
        "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
        "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
        "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
        "application/vnd.ms-excel.template.macroEnabled.main+xml",
    };
    for (const char* t : kTypes)
        if (type == t) return true;
    return false;
}

/// The content type the package declares for `part`; "" where its content types are unreadable.
std::string declared_type(const Package& pkg, const std::string& part) {
    try {
        return pkg.content_types().of(part);
    } catch (const ooxml::PackageError&) {
        return {};
    }
}

/// The workbook part: the package's main part, or, where the package's relationships cannot
/// say (a malformed or missing "_rels/.rels"), the part its content types declare a workbook,
/// as openpyxl finds it (a default type of workbook meaning "xl/workbook.xml").
std::string workbook_part(const Package& pkg) {
    try {
        return pkg.main_part();
    } catch (const ooxml::PackageError&) {
        std::string declared;
        try {
            const ooxml::ContentTypes& types = pkg.content_types();
            for (auto it = types.overrides.begin(); declared.empty() && it != types.overrides.end(); ++it)
                if (is_workbook_type(it->second)) declared = it->first;
            for (auto it = types.defaults.begin(); declared.empty() && it != types.defaults.end(); ++it)
                if (is_workbook_type(it->second)) declared = "xl/workbook.xml";
        } catch (const ooxml::PackageError&) {
            // unreadable content types declare nothing: the main part's error stands
        }
        if (declared.empty() || !pkg.has_part(declared)) throw;
        return declared;
    }
}

/// The shared strings of the workbook: the part the content types declare the table (where
/// openpyxl looks), else the one the workbook relates to; "" for none in the package.
std::string shared_strings_part(const Package& pkg, const std::string& workbook) {
    static const std::string kType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
    try {
        for (const auto& [part, type] : pkg.content_types().overrides)
            if (type == kType && pkg.has_part(part)) return part;
    } catch (const ooxml::PackageError&) {
        // unreadable content types declare nothing: the relationship stands
    }
    const auto* rel = pkg.relationship_by_type(workbook, ooxml::rel::SHARED_STRINGS);
    return rel != nullptr && pkg.has_part(rel->part_name) ? rel->part_name : std::string();
}

/// The grid as `raw_table` rows; a big grid is copied in blocks of rows on several threads.
Value raw_table_of(const std::vector<std::string_view>& grid, size_t grid_rows, size_t grid_cols) {
    Value raw = Value::array();
    auto& rows = raw.get_ref<Value::array_t&>();
    rows.resize(grid_rows);
    const size_t threads = parallel::threads_for(grid_rows * grid_cols, 1 << 16, 8);
    parallel::for_each_block(grid_rows, threads, [&](size_t first, size_t last, size_t) {
        for (size_t r = first; r < last; ++r) {
            Value row = Value::array();
            auto& cells = row.get_ref<Value::array_t&>();
            cells.reserve(grid_cols);
            const std::string_view* src = grid.data() + r * grid_cols;
            for (size_t c = 0; c < grid_cols; ++c) cells.emplace_back(std::string(src[c]));
            rows[r] = std::move(row);
        }
    });
    return raw;
}

}  // namespace

Value OpenpyxlLoader::attributes() const {
    Value a = Value::object();
    a["max_cells"] = max_cells_;
    return a;
}

model::ElementMetadata OpenpyxlLoader::base_metadata(const std::string& source, const Kwargs& kwargs) {
    return create_base_element_metadata(office::reported_source(source, kwargs), model::XLSX);
}

void OpenpyxlLoader::read_sheets(const std::string& source, const SheetSink& sink) const {
    validate_file_extension(source, {"XLSX"}, "Openpyxl Loader");
    Package pkg(source, "XLSX");
    const std::string workbook = workbook_part(pkg);
    ooxml::XmlDocument wb = pkg.read_xml(workbook);
    // A DOCX or PPTX under an .xlsx name has a main part too, but no workbook in it. A part
    // the content types declare a workbook is read as one whatever its root (an early
    // format's): its items by their local names, as openpyxl reads them.
    if (!ooxml::is_elem(wb.root(), ooxml::ns::S, "workbook") && !is_workbook_type(declared_type(pkg, workbook)))
        pkg.fail("is not a valid XLSX package: its main part holds no workbook");
    bool epoch_1904 = false;
    if (xmlNode* pr = named_child(wb.root(), "workbookPr"))
        epoch_1904 = ooxml::on_off(ooxml::attr(pr, nullptr, "date1904"), false);
    std::vector<SheetRef> sheets;
    if (xmlNode* list = named_child(wb.root(), "sheets")) {
        for (xmlNode* s : ooxml::element_children(list)) {
            if (ooxml::local_name(s) != "sheet") continue;
            SheetRef ref;
            ref.name = ooxml::attr(s, nullptr, "name");
            // openpyxl leaves out a sheet entry without a relationship id (older writers made them).
            const std::string rid = ooxml::attr(s, ooxml::ns::R, "id");
            if (rid.empty()) continue;
            const ooxml::Relationship* rel = pkg.relationship(workbook, rid);
            if (rel == nullptr) pkg.fail("lists a sheet '" + ref.name + "' without a part");
            if (rel->type.size() >= 10 && rel->type.compare(rel->type.size() - 10, 10, "/worksheet") == 0) ref.part = rel->part_name;
            sheets.push_back(std::move(ref));
        }
    }
    std::vector<std::string> shared;
    if (const std::string part = shared_strings_part(pkg, workbook); !part.empty()) shared = read_shared_strings(pkg, part);
    Styles styles;
    if (const auto* rel = pkg.relationship_by_type(workbook, ooxml::rel::STYLES); rel && pkg.has_part(rel->part_name))
        styles = read_styles(pkg, rel->part_name);

    long long page = 0;
    std::uint64_t cells_used = 0, text_used = 0;
    for (const SheetRef& sheet : sheets) {
        ++page;
        SheetData data;
        ViewGrid grid;
        if (!sheet.part.empty()) {
            data = read_sheet(pkg, sheet.part, styles, epoch_1904, shared);
            grid = build_grid(data, max_cells_, cells_used, sheet.name, pkg);
            cells_used += grid.cells.size();
            for (std::string_view cell : grid.cells) text_used += cell.size();
            if (text_used > max_text_bytes_)
                throw qavo::support::ValueError("XLSX file '" + source + "' shows more than the limit of " +
                                                std::to_string(max_text_bytes_) + " bytes of cell text (reached in sheet '" +
                                                sheet.name + "')");
        }
        qavo::support::check_interrupt();
        sink(Sheet{sheet.name, page, grid.rows, grid.cols, grid.cells});
    }
}

Value OpenpyxlLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    validate_file_extension(source, {"XLSX"}, "Openpyxl Loader");
    model::ElementMetadata base = base_metadata(source, kwargs);
    Value out = Value::array();
    read_sheets(source, [&](const Sheet& sheet) {
        const std::vector<std::string_view>& cells = sheet.cells;
        // The Markdown text of a large sheet is rendered on a second thread of the pool while
        // the grid is copied into `raw_table`; both only read the grid.
        std::string text;
        Value raw;
        parallel::for_each_index(2, cells.size() >= kCellsForTwoThreads ? 2 : 1, [&](size_t part) {
            if (part == 0)
                text = qavo::support::markdown::to_markdown(cells, sheet.rows, sheet.cols,
                                                            qavo::support::markdown::bounded());
            else
                raw = raw_table_of(cells, sheet.rows, sheet.cols);
        });
        // Room for every key first: growing an object copies the values already in it.
        Value md = base.dump();
        md.get_ref<Value::object_t&>().reserve(md.size() + 3);
        md["sheet_name"] = sheet.name;
        md["raw_table"] = std::move(raw);
        md["page_number"] = sheet.page;
        Value element = Value::object();
        element.get_ref<Value::object_t&>().reserve(3);
        element["text"] = std::move(text);
        element["structure"] = model::TABLE;
        element["metadata"] = std::move(md);
        out.push_back(std::move(element));
    });
    return out;
}

}  // namespace qavo_vodoziv::loader::xlsx
