// PDF parser: statistics pass, running heads and feet, footnotes, service roles and classes.
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"

#include <typeinfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "qavo_vodoziv/parser/document/detail/metadata_read.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::parser::document {
namespace {

using detail::as_number;
using detail::metadata_value;
using model::FOOTER;
using model::FOOTNOTE;
using model::HEADER;
using model::HEADING;
using model::MAX_HEADING_LEVEL;
using model::PARAGRAPH;
using model::TITLE;
using model::UNCATEGORIZED_TEXT;

// The `size == 0` test folds -0.0 into 0.0. The two compare equal, so they must hash alike for the
// map lookups keyed by FontStyle.
struct FontStyleHash {
    size_t operator()(const FontStyle& s) const noexcept {
        return std::hash<std::string>()(s.family) * 31 + std::hash<double>()(s.size == 0 ? 0.0 : s.size);
    }
};

/// The metadata keys the parser reads.
enum Field { kFontFamily, kFontSize, kCoordinates, kPageNumber, kLayoutHeight, kRole, kClassName, kFieldCount };
// Must stay in the order of the Field enum, because `kFieldNames[f]` names field `f`.
const char* const kFieldNames[kFieldCount] = {"font_family",   "font_size", "coordinates", "page_number",
                                              "layout_height", "role",      "class_name"};

/// A loaded element map seen in place: the values of the keys the parser reads (null when
/// absent or null), found in one walk over its metadata, and the structure being assigned.
struct MapElement {
    // Reads the metadata in one walk and skips null values, so a null reads as absent, matching
    // metadata_value. The stored pointers point into the caller's maps, which must not be moved or
    // changed while this view is used.
    MapElement(const std::string* text, const Value* metadata, std::string structure)
        : text(text), structure(std::move(structure)) {
        for (const auto& [key, value] : metadata->items()) {
            if (value.is_null()) continue;
            for (int f = 0; f < kFieldCount; ++f)
                if (key == kFieldNames[f]) {
                    fields[f] = &value;
                    break;
                }
        }
    }
    const std::string* text;
    std::string structure;
    // Stays nullptr for each key that is absent or null.
    const Value* fields[kFieldCount] = {};
};

// The two overloads let every templated pass read Element records and in-place maps through the
// same calls.
const Value* field(const Element& e, Field f) { return metadata_value(e, kFieldNames[f]); }
const Value* field(const MapElement& e, Field f) { return e.fields[f]; }

const std::string& text_of(const Element& e) { return e.text; }
const std::string& text_of(const MapElement& e) { return *e.text; }

template <class E>
bool has_font_key(const E& e, Field f) { return field(e, f) != nullptr; }

/// The element's font style; a family that is not text or a size that is not a number is a
/// TypeError, as the style comparisons cannot be made with it.
template <class E>
FontStyle font_style(const E& e) {
    // A missing family or size keeps FontStyle's default for that part. This function is the first
    // place where a family that is not text, or a size that is not a number, raises TypeError.
    FontStyle style;
    if (const Value* family = field(e, kFontFamily)) {
        if (!family->is_string())
            throw qavo::support::TypeError("font_family must be a string, not '" + qavo::support::pyfmt::type_name(*family) + "'");
        style.family = family->get<std::string>();
    }
    if (const Value* size = field(e, kFontSize)) {
        // Booleans are accepted as sizes 1 and 0, through as_number.
        auto n = as_number(*size);
        if (!n) throw qavo::support::TypeError("font_size must be a number, not '" + qavo::support::pyfmt::type_name(*size) + "'");
        style.size = *n;
    }
    return style;
}

// Case-sensitive substring test: "Arial-BoldMT" counts as bold, "arial-bold" does not.
bool is_bold(const FontStyle& style) { return style.family.find("Bold") != std::string::npos; }

/// The coordinates list when present and non-empty.
template <class E>
const Value* coordinates(const E& e) {
    // An absent or empty list returns nullptr, so the element is left out of every position pass.
    // A value that is not a list raises TypeError.
    const Value* c = field(e, kCoordinates);
    if (c == nullptr) return nullptr;
    if (c->is_array() && c->empty()) return nullptr;
    if (!c->is_array()) throw qavo::support::TypeError("coordinates must be a list, not '" + qavo::support::pyfmt::type_name(*c) + "'");
    return c;
}

// Raises IndexError when the list is too short for `index`, and TypeError when the entry is not a
// number.
double coordinate(const Value& coords, size_t index) {
    if (index >= coords.size()) throw qavo::support::IndexError("list index out of range");
    auto n = as_number(coords[index]);
    if (!n) throw qavo::support::TypeError("coordinates must hold numbers, not '" + qavo::support::pyfmt::type_name(coords[index]) + "'");
    return *n;
}

// The position is entries 2 and 3; the passes below call them bottom and top.
VerticalPosition vertical_position(const Value& coords) { return {coordinate(coords, 2), coordinate(coords, 3)}; }

/// A page number as a comparable key: numbers by value (1 and 1.0 are one page), absent as -1.
template <class E>
std::string page_key(const E& e) {
    // Examples: pages 1 and 1.0 both give "1", and an absent page gives "-1", the same key as page
    // -1. A non-number is keyed by its JSON text behind a 0x01 byte, which no number's text starts
    // with.
    const Value* page = field(e, kPageNumber);
    double number = -1;
    if (page != nullptr) {
        auto n = as_number(*page);
        if (!n) return "\x01" + page->dump();
        number = *n;
    }
    char buffer[32];
    // std::to_chars without a format writes the shortest text that reads back to the same double,
    // so 1.0 becomes "1".
    auto res = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, res.ptr);
}

/// The element's own page height, when it carries one.
template <class E>
std::optional<double> page_height(const E& e) {
    // A height that is not a number reads as unknown, just like an absent one.
    const Value* h = field(e, kLayoutHeight);
    if (h == nullptr) return std::nullopt;
    return as_number(*h);
}

// An absent key, a non-string key or a name missing from the table all give an empty string, which
// callers read as "no mapping". The first matching pair wins.
const std::string& lookup(const std::vector<std::pair<std::string, std::string>>& table, const Value* key) {
    static const std::string none;
    if (key == nullptr || !key->is_string()) return none;
    const auto& name = key->get_ref<const std::string&>();
    for (const auto& [k, v] : table)
        if (k == name) return v;
    return none;
}

/// Fenwick tree of counts over compressed positions.
class Fenwick {
public:
    // Holds n + 1 slots; slot 0 is unused, and `add` shifts each index up by one.
    explicit Fenwick(size_t n) : tree_(n + 1, 0) {}
    void add(size_t i, long long v) {
        // `i & (~i + 1)` isolates the lowest set bit, the step of a Fenwick update and query.
        for (++i; i < tree_.size(); i += i & (~i + 1)) tree_[i] += v;
    }
    long long prefix(size_t n) const {  // sum of [0, n)
        long long s = 0;
        for (; n > 0; n -= n & (~n + 1)) s += tree_[n];
        return s;
    }

private:
    std::vector<long long> tree_;
};

template <class E>
std::vector<E>& set_null_style_elements_as_paragraph(std::vector<E>& elements) {
    // Only elements where both font keys are absent or null are marked. An element with just a
    // size or just a family stays uncategorized.
    for (auto& e : elements)
        if (e.structure == UNCATEGORIZED_TEXT && !has_font_key(e, kFontFamily) && !has_font_key(e, kFontSize))
            e.structure = PARAGRAPH;
    return elements;
}

template <class E>
FontStyleFrequency get_font_style_frequency(const std::vector<E>& loaded_elements) {
    // Keeps styles in first-seen order, with the text lengths of their uncategorized elements
    // summed. For example, two 10pt body elements of 40 and 60 give one entry of 100.
    // paragraph_style_of relies on this order to break ties.
    FontStyleFrequency frequency;
    std::unordered_map<FontStyle, size_t, FontStyleHash> index;
    for (const auto& e : loaded_elements) {
        if (e.structure != UNCATEGORIZED_TEXT) continue;
        FontStyle style = font_style(e);
        auto length = static_cast<long long>(qavo::support::text::length(text_of(e)));
        auto [it, inserted] = index.emplace(style, frequency.size());
        if (inserted)
            frequency.emplace_back(std::move(style), length);
        else
            frequency[it->second].second += length;
    }
    return frequency;
}

template <class E>
FontStyleStructureMap define_font_style_structure_category(const std::vector<E>& elements,
                                                           const FontStyle& paragraph_font_style) {
    // One entry per distinct style, in first-seen order. Candidates take TITLE, then HEADING[1]
    // and onward in that order, until the deepest level is used. So the rank follows first
    // appearance, not size: a larger font seen later gets a deeper heading.
    FontStyleStructureMap categories;
    std::unordered_map<FontStyle, bool, FontStyleHash> seen;
    const double p = paragraph_font_style.size;
    int heading_index = 0;
    for (const auto& e : elements) {
        if (e.structure != UNCATEGORIZED_TEXT) continue;
        FontStyle style = font_style(e);
        if (!seen.emplace(style, true).second) continue;
        // The body text style is never a title or heading, bold or not.
        bool is_title_or_heading_candidate =
            !(style == paragraph_font_style) && (style.size > p || (is_bold(style) && style.size >= p - 2));
        // For example, with body style 10pt regular, the later styles 14pt, 18pt, 9pt Bold and 7pt
        // Bold give title, heading 1, heading 2 (since 9 >= 10 - 2) and paragraph.
        bool is_within_max_heading_level_limit = heading_index <= MAX_HEADING_LEVEL;
        if (is_title_or_heading_candidate && is_within_max_heading_level_limit) {
            categories.emplace_back(std::move(style), heading_index == 0 ? TITLE : HEADING[heading_index]);
            ++heading_index;
        } else {
            categories.emplace_back(std::move(style), PARAGRAPH);
        }
    }
    return categories;
}

template <class E>
PositionFrequency get_y_coordinate_page_frequency(const std::vector<E>& elements) {
    // Within each run of consecutive elements on the same page key, a position counts once.
    // Elements without coordinates are skipped and do not end a run. A page that returns after
    // another page opens a new run, so it can count again.
    std::vector<VerticalPosition> all;
    std::vector<VerticalPosition> run;
    auto close_run = [&] {
        std::sort(run.begin(), run.end());
        run.erase(std::unique(run.begin(), run.end()), run.end());
        all.insert(all.end(), run.begin(), run.end());
        run.clear();
    };
    std::optional<std::string> current_page;
    for (const auto& e : elements) {
        const Value* coords = coordinates(e);
        if (coords == nullptr) continue;
        VerticalPosition position = vertical_position(*coords);
        std::string page = page_key(e);
        if (!current_page || page != *current_page) {
            close_run();
            current_page = std::move(page);
        }
        run.push_back(position);
    }
    close_run();

    // After sorting, each row counts the page runs that hold that exact position. For example, a
    // header at (20, 40) on pages 1, 2 and 3, twice on page 1, counts 3.
    std::sort(all.begin(), all.end());
    PositionFrequency table;
    for (const auto& position : all) {
        if (!table.empty() && table.back().first == position)
            ++table.back().second;
        else
            table.emplace_back(position, 1);
    }
    return table;
}

// Each count becomes the sum of the counts of every position within `tol` on both axes, its own
// included. For example, with tol 2, (10, 30):2 and (11, 30):1 both become 3. A tolerance that is
// not positive (NaN included), or a table of fewer than two rows, is returned unchanged.
PositionFrequency get_frequency_with_tolerance(const PositionFrequency& element_y_coordinate_frequency,
                                              double header_footer_tolerance) {
    const auto& table = element_y_coordinate_frequency;
    const double tol = header_footer_tolerance;
    PositionFrequency result = table;
    if (!(tol > 0) || table.size() < 2) return result;

    // Points sorted by bottom (the table is); a sweep over bottoms with a Fenwick tree over tops
    // sums, for each position, the counts inside [b - tol, b + tol] x [t - tol, t + tol].
    std::vector<size_t> by_bottom(table.size());
    for (size_t i = 0; i < table.size(); ++i) by_bottom[i] = i;
    // Stable, so rows with equal bottoms keep their table order.
    std::stable_sort(by_bottom.begin(), by_bottom.end(),
                     [&](size_t a, size_t b) { return table[a].first.first < table[b].first.first; });
    // The distinct sorted tops compress into Fenwick indices; top_index finds an exact top's slot.
    std::vector<double> tops;
    tops.reserve(table.size());
    for (const auto& [position, count] : table) tops.push_back(position.second);
    std::sort(tops.begin(), tops.end());
    tops.erase(std::unique(tops.begin(), tops.end()), tops.end());
    auto top_index = [&](double t) {
        return static_cast<size_t>(std::lower_bound(tops.begin(), tops.end(), t) - tops.begin());
    };

    struct Event {
        double x;
        int kind;  // 0: subtract everything with bottom < x; 1: add everything with bottom <= x
        size_t query;
    };
    std::vector<Event> events;
    events.reserve(table.size() * 2);
    for (size_t i = 0; i < table.size(); ++i) {
        // Each row gets two events. At b - tol it subtracts the counts of rows with bottom < b -
        // tol; at b + tol it adds the counts of rows with bottom <= b + tol. The difference covers
        // bottoms in [b - tol, b + tol].
        events.push_back({table[i].first.first - tol, 0, i});
        events.push_back({table[i].first.first + tol, 1, i});
    }
    // At an equal x, the subtract event runs first. This keeps the tree's contents growing
    // monotonically as the sweep advances.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.x < b.x || (a.x == b.x && a.kind < b.kind); });

    Fenwick tree(tops.size());
    std::vector<long long> sums(table.size(), 0);
    size_t next = 0;
    for (const auto& ev : events) {
        while (next < by_bottom.size()) {
            double b = table[by_bottom[next]].first.first;
            // Rows are added to the tree once, in bottom order, as the event x passes them:
            // strictly below x for a subtract event, up to and including x for an add event.
            if (ev.kind == 0 ? !(b < ev.x) : !(b <= ev.x)) break;
            tree.add(top_index(table[by_bottom[next]].first.second), table[by_bottom[next]].second);
            ++next;
        }
        double t = table[ev.query].first.second;
        // lo and hi bound the tops inside [t - tol, t + tol], so the prefix difference counts only
        // rows within tolerance on the top axis.
        size_t lo = static_cast<size_t>(std::lower_bound(tops.begin(), tops.end(), t - tol) - tops.begin());
        size_t hi = static_cast<size_t>(std::upper_bound(tops.begin(), tops.end(), t + tol) - tops.begin());
        long long in_range = hi > lo ? tree.prefix(hi) - tree.prefix(lo) : 0;
        sums[ev.query] += ev.kind == 0 ? -in_range : in_range;
    }
    for (size_t i = 0; i < table.size(); ++i) result[i].second = sums[i];
    return result;
}

template <class E, class Adjust>
std::vector<E>& define_element_structure_for_header_footer(std::vector<E>& elements,
                                                         const PositionFrequency& element_y_coordinate_frequency,
                                                         double header_footer_tolerance, Adjust with_tolerance) {
    // The last page is the largest numeric page number; non-numeric pages are ignored. With no
    // numeric page, the total is 1.
    std::optional<double> last_page;
    for (const auto& e : elements) {
        const Value* page = field(e, kPageNumber);
        if (page == nullptr) continue;
        if (auto n = as_number(*page); n && (!last_page || *n > *last_page)) last_page = n;
    }
    const double total_pages = last_page.value_or(1.0);
    // For example, 7 pages need 4 repeats, while 1 or 3 pages need 2. Without tolerance, a
    // position seen in a single page run counts 1 and cannot qualify.
    const double min_header_footer_frequency = std::max(std::ceil(total_pages / 2.0), 2.0);

    // The tolerance step is passed in, so a subclass's override of _get_frequency_with_tolerance
    // takes part.
    PositionFrequency adjusted = with_tolerance(element_y_coordinate_frequency, header_footer_tolerance);
    for (auto& e : elements) {
        if (e.structure != UNCATEGORIZED_TEXT) continue;
        const Value* coords = coordinates(e);
        if (coords == nullptr) continue;
        VerticalPosition position = vertical_position(*coords);
        // The table must hold the exact position of every uncategorized element with coordinates.
        // A missing position raises KeyError naming the position.
        auto it = std::lower_bound(adjusted.begin(), adjusted.end(), position,
                                   [](const auto& entry, const VerticalPosition& p) { return entry.first < p; });
        if (it == adjusted.end() || it->first != position)
            throw qavo::support::KeyError("(" + std::to_string(position.first) + ", " + std::to_string(position.second) + ")");
        const double count = static_cast<double>(it->second);
        if (count < min_header_footer_frequency) continue;
        const auto [bottom, top] = position;
        // The header test runs first, so an element that passes both tests becomes a header.
        if (bottom < HEADER_THRESHOLD_POSITION) {
            e.structure = HEADER;
        } else if (auto height = page_height(e); height && top > *height - FOOTER_THRESHOLD_POSITION) {
            // Without its page's height an element is never taken for a footer.
            e.structure = FOOTER;
        }
    }
    return elements;
}

template <class E>
std::vector<E>& define_element_structure_for_header_footer(std::vector<E>& elements,
                                                         const PositionFrequency& element_y_coordinate_frequency,
                                                         double header_footer_tolerance) {
    return define_element_structure_for_header_footer(elements, element_y_coordinate_frequency, header_footer_tolerance,
                                                      get_frequency_with_tolerance);
}

template <class E>
bool is_element_footnote_candidate(const E& element, const FontStyle& paragraph_font_style) {
    // A candidate needs coordinates, a non-bold style, a size strictly below the body size, and a
    // known page height. Its top must also lie beyond FOOTNOTE_POSITION_RATIO of that height.
    const Value* coords = coordinates(element);
    if (coords == nullptr) return false;
    FontStyle style = font_style(element);
    if (is_bold(style)) return false;
    if (!(style.size < paragraph_font_style.size)) return false;
    auto height = page_height(element);
    if (!height) return false;  // the footnote zone is unknown without the page height
    return coordinate(*coords, 3) > FOOTNOTE_POSITION_RATIO * *height;
}

template <class E>
bool is_element_footnote(const E& footnote_candidates, const std::vector<const E*>& uncategorized_elements) {
    const Value* coords = coordinates(footnote_candidates);
    if (coords == nullptr) return false;
    const double top = coordinate(*coords, 3);
    for (const Element* other : uncategorized_elements) {
        const Value* other_coords = coordinates(*other);
        if (other_coords == nullptr) continue;
        if (coordinate(*other_coords, 2) > top) return false;
    }
    return true;
}

template <class E, class Candidate>
std::vector<E>& define_element_structure_for_footnote(std::vector<E>& elements, const FontStyle& paragraph_font_style,
                                                      Candidate is_candidate) {
    // Per page, the lowest bottom edge among the uncategorized non-candidates with coordinates
    // (nothing when there is none): a candidate that starts above it is not a footnote.
    struct Run {
        bool any = false;
        double lowest_bottom = 0;
    };
    std::unordered_map<std::string, Run> uncategorized_elements_by_page;
    // Starts on page key "1", so leading elements on page 1 continue this run. Because each run is
    // stored by assignment, a page split into non-adjacent runs keeps only its last run.
    std::string run_page = "1";
    Run run;
    for (auto& e : elements) {
        std::string page = page_key(e);
        if (page != run_page) {
            uncategorized_elements_by_page[run_page] = run;
            run_page = std::move(page);
            run = Run();
        }
        if (e.structure != UNCATEGORIZED_TEXT) continue;
        if (is_candidate(e, paragraph_font_style)) {
            e.structure = FOOTNOTE;
        } else if (const Value* coords = coordinates(e)) {
            double bottom = coordinate(*coords, 2);
            // The run keeps the largest coordinate 2 on the page among uncategorized
            // non-candidates with coordinates.
            if (!run.any || bottom > run.lowest_bottom) run.lowest_bottom = bottom;
            run.any = true;
        }
    }
    uncategorized_elements_by_page[run_page] = run;

    for (auto& e : elements) {
        if (e.structure != FOOTNOTE) continue;
        const Value* coords = coordinates(e);
        // This loop also visits elements that arrived already marked as footnotes. Those without
        // coordinates are reset to uncategorized text.
        if (coords == nullptr) {
            e.structure = UNCATEGORIZED_TEXT;
            continue;
        }
        // This is the same test as is_element_footnote, made against one stored maximum per page
        // instead of the page's list.
        auto it = uncategorized_elements_by_page.find(page_key(e));
        if (it != uncategorized_elements_by_page.end() && it->second.any &&
            it->second.lowest_bottom > coordinate(*coords, 3))
            e.structure = UNCATEGORIZED_TEXT;
    }
    return elements;
}

/// The footnote marking step by step: each confirmation asks `is_footnote` with the page's list of
/// uncategorized non-candidates (for subclasses that replace the confirmation test).
template <class E, class Candidate, class Confirm>
std::vector<E>& define_element_structure_for_footnote(std::vector<E>& elements, const FontStyle& paragraph_font_style,
                                                      Candidate is_candidate, Confirm is_footnote) {
    // Holds pointers into `elements`, which is not resized here, so they stay valid through the
    // confirmation loop.
    std::unordered_map<std::string, std::vector<const E*>> uncategorized_elements_by_page;
    std::string run_page = "1";
    std::vector<const E*> run;
    for (auto& e : elements) {
        std::string page = page_key(e);
        if (page != run_page) {
            uncategorized_elements_by_page[run_page] = std::move(run);
            run_page = std::move(page);
            run.clear();
        }
        if (e.structure != UNCATEGORIZED_TEXT) continue;
        if (is_candidate(e, paragraph_font_style))
            e.structure = FOOTNOTE;
        else
            run.push_back(&e);
    }
    uncategorized_elements_by_page[run_page] = std::move(run);
    // Pages with no entry get an empty list, so is_footnote sees no element that could refuse it.
    const std::vector<const E*> none;
    for (auto& e : elements) {
        if (e.structure != FOOTNOTE) continue;
        auto it = uncategorized_elements_by_page.find(page_key(e));
        // Elements that arrived marked as footnotes are confirmed here as well.
        if (!is_footnote(e, it == uncategorized_elements_by_page.end() ? none : it->second)) e.structure = UNCATEGORIZED_TEXT;
    }
    return elements;
}

template <class E>
std::vector<E>& define_element_structure_for_footnote(std::vector<E>& elements, const FontStyle& paragraph_font_style) {
    // The default path: the shown candidate test, then the per-page maximum confirmation.
    return define_element_structure_for_footnote(
        elements, paragraph_font_style, [](const E& e, const FontStyle& style) { return is_element_footnote_candidate(e, style); });
}

template <class E>
std::vector<E>& define_structure_based_on_metadata_role(std::vector<E>& elements) {
    for (auto& e : elements) {
        // Overrides any earlier structure when the role is in the table. An unknown or absent role
        // leaves the structure unchanged.
        const std::string& structure = lookup(ROLE_TO_STRUCTURE(), field(e, kRole));
        if (!structure.empty()) e.structure = structure;
    }
    return elements;
}

template <class E>
std::vector<E>& define_structure_based_on_metadata_class_name(std::vector<E>& elements) {
    for (auto& e : elements) {
        // Runs after the role pass, so when both map an element, the class name wins.
        const std::string& structure = lookup(CLASS_NAME_TO_STRUCTURE(), field(e, kClassName));
        if (!structure.empty()) e.structure = structure;
    }
    return elements;
}


/// The body text's style: the largest total wins; on a tie the style seen first.
const FontStyle& paragraph_style_of(const FontStyleFrequency& frequency) {
    // The caller must pass a non-empty list. Because the comparison is strict, a tie keeps the
    // earlier style: {A:100, B:100} gives A.
    const FontStyle* paragraph_font_style = &frequency.front().first;
    long long best = frequency.front().second;
    for (const auto& [style, total] : frequency)
        if (total > best) best = total, paragraph_font_style = &style;
    return *paragraph_font_style;
}

/// Gives every still uncategorised element its style's structure (a paragraph when its style
/// has none).
template <class E>
void apply_style_categories(std::vector<E>& elements, const FontStyleStructureMap& categories) {
    // Font styles are read afresh for each element. A style with no entry gives paragraph.
    std::unordered_map<FontStyle, const std::string*, FontStyleHash> index;
    for (const auto& [style, structure] : categories) index.emplace(style, &structure);
    for (auto& e : elements) {
        if (e.structure != UNCATEGORIZED_TEXT) continue;
        auto it = index.find(font_style(e));
        e.structure = it == index.end() ? PARAGRAPH : *it->second;
    }
}

template <class E>
std::vector<E>& define_structure_based_on_metadatas(std::vector<E>& elements, double header_footer_tolerance) {
    // The order matters. Positions are taken from every element with coordinates, whatever its
    // structure, while style totals come only from uncategorized elements. Those totals are
    // counted before headers and footers are removed, so they still include running heads when the
    // body style is chosen.
    set_null_style_elements_as_paragraph(elements);
    PositionFrequency positions = get_y_coordinate_page_frequency(elements);
    FontStyleFrequency frequency = get_font_style_frequency(elements);
    // No uncategorized element remains, so the header, footnote and style passes would have
    // nothing to change.
    if (frequency.empty()) return elements;

    define_element_structure_for_header_footer(elements, positions, header_footer_tolerance);
    const FontStyle& paragraph_font_style = paragraph_style_of(frequency);
    define_element_structure_for_footnote(elements, paragraph_font_style);
    apply_style_categories(elements, define_font_style_structure_category(elements, paragraph_font_style));
    return elements;
}

}  // namespace

// Both "pageFooter" and "pageNumber" become footers, and "sectionHeading" becomes a first-level
// heading.
const std::vector<std::pair<std::string, std::string>>& ROLE_TO_STRUCTURE() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"title", TITLE},          {"sectionHeading", HEADING[1]}, {"footnote", FOOTNOTE},
        {"pageHeader", HEADER},    {"pageFooter", FOOTER},         {"pageNumber", FOOTER},
    };
    return table;
}

// Figures, images, charts and seals become image elements, and "table" becomes a table. Every
// class name not listed leaves the structure to the earlier passes.
const std::vector<std::pair<std::string, std::string>>& CLASS_NAME_TO_STRUCTURE() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"text", PARAGRAPH},
        {"content", PARAGRAPH},
        {"abstract", PARAGRAPH},
        {"aside_text", PARAGRAPH},
        {"vertical_text", PARAGRAPH},
        {"doc_title", TITLE},
        {"paragraph_title", HEADING[1]},
        {"figure_title", PARAGRAPH},
        {"header", HEADER},
        {"header_image", HEADER},
        {"footer", FOOTER},
        {"footer_image", FOOTER},
        {"number", FOOTER},
        {"footnote", FOOTNOTE},
        {"vision_footnote", FOOTNOTE},
        {"inline_formula", PARAGRAPH},
        {"display_formula", PARAGRAPH},
        {"formula_number", PARAGRAPH},
        {"algorithm", PARAGRAPH},
        {"figure", model::IMAGE},
        {"image", model::IMAGE},
        {"chart", model::IMAGE},
        {"seal", model::IMAGE},
        {"table", model::TABLE},
        {"reference", PARAGRAPH},
        {"reference_content", PARAGRAPH},
    };
    return table;
}

namespace {

/// True when the map converts to an element record as it stands, so that it can be read in place.
bool is_plain_element(const Value& map) {
    // A map qualifies only when its text is a string, its structure is absent or a string, and its
    // metadata is a map whose source, source_type and loaded_datetime are all strings.
    if (!map.is_object()) return false;
    auto text = map.find("text");
    if (text == map.end() || !text->is_string()) return false;
    auto structure = map.find("structure");
    if (structure != map.end() && !structure->is_string()) return false;
    auto metadata = map.find("metadata");
    if (metadata == map.end() || !metadata->is_object()) return false;
    for (const char* key : {"source", "source_type", "loaded_datetime"}) {
        auto it = metadata->find(key);
        if (it == metadata->end() || !it->is_string()) return false;
    }
    return true;
}

/// The metadata map in its record's order: the three declared fields first, then the rest.
void put_in_record_order(Value& metadata) {
    // Reads the first three entries in stored order. When they are already the declared fields,
    // nothing is rebuilt.
    auto& entries = metadata.get_ref<Value::object_t&>();
    static const char* const kDeclared[] = {"source", "source_type", "loaded_datetime"};
    auto first = entries.begin();
    if (entries.size() >= 3 && first->first == kDeclared[0] && (first + 1)->first == kDeclared[1] &&
        (first + 2)->first == kDeclared[2])
        return;
    Value ordered = Value::object();
    // is_plain_element has already confirmed that the three declared keys are present.
    for (const char* key : kDeclared) ordered[key] = std::move(metadata[key]);
    for (auto& [key, value] : entries)
        if (key != kDeclared[0] && key != kDeclared[1] && key != kDeclared[2]) ordered[key] = std::move(value);
    metadata = std::move(ordered);
}

template <class E>
void run_passes(std::vector<E>& elements, double tolerance) {
    // Runs in the same order as parse_records: the statistics pass, then role, then class name.
    define_structure_based_on_metadatas(elements, tolerance);
    define_structure_based_on_metadata_role(elements);
    define_structure_based_on_metadata_class_name(elements);
}

/// The "header_footer_tolerance" keyword (0 when not given).
double tolerance_of(const Kwargs& kwargs) {
    // Absent means 0, which keeps header and footer counts to exact positions. Booleans are read
    // as 1 and 0.
    const Value* v = kwargs.find("header_footer_tolerance");
    if (!v) return 0;
    auto n = as_number(*v);
    if (!n) throw qavo::support::TypeError("header_footer_tolerance must be a number, not '" + qavo::support::pyfmt::type_name(*v) + "'");
    return *n;
}

}  // namespace

ElementList PDFParser::parse_records(ElementList elements, const Kwargs& kwargs) {
    // The passes below are virtual calls, so a subclass's overrides take part.
    const double tolerance = tolerance_of(kwargs);
    // The passes run as the class's operations, so that a subclass's own passes take part.
    _define_structure_based_on_metadatas(elements, tolerance);
    _define_structure_based_on_metadata_role(elements);
    _define_structure_based_on_metadata_class_name(elements);
    return elements;
}

Value PDFParser::parse(Value loaded_elements, const Kwargs& kwargs) {
    const double tolerance = tolerance_of(kwargs);

    // Input that is not a list goes to the record path, where from_list_dict reports it.
    bool plain = loaded_elements.is_array();
    if (plain)
        for (const auto& map : loaded_elements)
            if (!is_plain_element(map)) {
                plain = false;
                break;
            }
    // Any derived class, even one that overrides nothing, takes the record path.
    if (!plain || _passes_replaced())  // the record conversion raises the error for the first map it rejects
        return Element::to_list_dict(parse_records(Element::from_list_dict(loaded_elements), kwargs));

    // Every map is a valid element: read the maps in place and move their parts into the answer.
    auto& maps = loaded_elements.get_ref<Value::array_t&>();
    // Each view points into `maps`, which gains and loses no entries until the write-back below is
    // done.
    std::vector<MapElement> elements;
    elements.reserve(maps.size());
    for (auto& map : maps) {
        auto structure = map.find("structure");
        // A missing structure starts the element as uncategorized text.
        elements.emplace_back(&map.find("text")->get_ref<const std::string&>(), &*map.find("metadata"),
                              structure == map.end() ? UNCATEGORIZED_TEXT : structure->get<std::string>());
    }
    run_passes(elements, tolerance);

    // The answer reuses the given maps: a map already in element order only has its structure
    // replaced; any other map is rebuilt as "text", "structure", "metadata".
    for (size_t i = 0; i < maps.size(); ++i) {
        Value& map = maps[i];
        auto& entries = map.get_ref<Value::object_t&>();
        auto first = entries.begin();
        // Here only the structure string is replaced in place; the other entries stay as they are.
        if (entries.size() == 3 && first->first == "text" && (first + 1)->first == "structure" &&
            (first + 2)->first == "metadata") {
            (first + 1)->second.get_ref<std::string&>() = std::move(elements[i].structure);
        } else {
            // The rebuilt map keeps only "text", "structure" and "metadata"; any other top-level
            // key is dropped.
            Value element = Value::object();
            element["text"] = std::move(*map.find("text"));
            element["structure"] = std::move(elements[i].structure);
            element["metadata"] = std::move(*map.find("metadata"));
            map = std::move(element);
        }
        // Moves the metadata's three declared fields to the front. No view is read after this
        // point, so changing the maps here is fine.
        put_in_record_order(*map.find("metadata"));
    }
    return loaded_elements;
}

// Compares dynamic types, so this is true for any subclass of PDFParser.
bool PDFParser::_passes_replaced() const { return typeid(*this) != typeid(PDFParser); }

ElementList& PDFParser::_define_structure_based_on_metadatas(ElementList& elements,
                                                             double header_footer_tolerance) const {
    // The exact PDFParser takes the templated pass directly. Subclasses run the same steps through
    // their virtual operations.
    if (!_passes_replaced()) return define_structure_based_on_metadatas(elements, header_footer_tolerance);
    // The same steps as the statistics pass, each through the class's own operation.
    _set_null_style_elements_as_paragraph(elements);
    PositionFrequency positions = _get_y_coordinate_page_frequency(elements);
    FontStyleFrequency frequency = _get_font_style_frequency(elements);
    if (frequency.empty()) return elements;
    _define_element_structure_for_header_footer(elements, positions, header_footer_tolerance);
    const FontStyle& paragraph_font_style = paragraph_style_of(frequency);
    _define_element_structure_for_footnote(elements, paragraph_font_style);
    apply_style_categories(elements, _define_font_style_structure_category(elements, paragraph_font_style));
    return elements;
}
ElementList& PDFParser::_set_null_style_elements_as_paragraph(ElementList& elements) const {
    return set_null_style_elements_as_paragraph(elements);
}
FontStyleFrequency PDFParser::_get_font_style_frequency(const ElementList& loaded_elements) const {
    return get_font_style_frequency(loaded_elements);
}
FontStyleStructureMap PDFParser::_define_font_style_structure_category(const ElementList& elements,
                                                                       const FontStyle& paragraph_font_style) const {
    return define_font_style_structure_category(elements, paragraph_font_style);
}
PositionFrequency PDFParser::_get_y_coordinate_page_frequency(const ElementList& elements) const {
    return get_y_coordinate_page_frequency(elements);
}
PositionFrequency PDFParser::_get_frequency_with_tolerance(const PositionFrequency& element_y_coordinate_frequency,
                                                           double header_footer_tolerance) const {
    return get_frequency_with_tolerance(element_y_coordinate_frequency, header_footer_tolerance);
}
ElementList& PDFParser::_define_element_structure_for_header_footer(ElementList& elements,
                                                                    const PositionFrequency& element_y_coordinate_frequency,
                                                                    double header_footer_tolerance) const {
    // The base class uses the free tolerance step; a subclass routes it through
    // _get_frequency_with_tolerance.
    if (!_passes_replaced())
        return define_element_structure_for_header_footer(elements, element_y_coordinate_frequency, header_footer_tolerance);
    return define_element_structure_for_header_footer(
        elements, element_y_coordinate_frequency, header_footer_tolerance,
        [this](const PositionFrequency& table, double tolerance) { return _get_frequency_with_tolerance(table, tolerance); });
}
bool PDFParser::_is_element_footnote_candidate(const Element& element, const FontStyle& paragraph_font_style) const {
    return is_element_footnote_candidate(element, paragraph_font_style);
}
bool PDFParser::_is_element_footnote(const Element& footnote_candidates,
                                     const std::vector<const Element*>& uncategorized_elements) const {
    return is_element_footnote(footnote_candidates, uncategorized_elements);
}
ElementList& PDFParser::_define_element_structure_for_footnote(ElementList& elements,
                                                               const FontStyle& paragraph_font_style) const {
    auto candidate = [this](const Element& e, const FontStyle& style) { return _is_element_footnote_candidate(e, style); };
    // The base class keeps the per-page maximum confirmation. A subclass is confirmed through
    // _is_element_footnote, with each page's element list.
    if (!_passes_replaced()) return define_element_structure_for_footnote(elements, paragraph_font_style, candidate);
    return define_element_structure_for_footnote(
        elements, paragraph_font_style, candidate,
        [this](const Element& e, const std::vector<const Element*>& others) { return _is_element_footnote(e, others); });
}
ElementList& PDFParser::_define_structure_based_on_metadata_role(ElementList& elements) const {
    return define_structure_based_on_metadata_role(elements);
}
ElementList& PDFParser::_define_structure_based_on_metadata_class_name(ElementList& elements) const {
    return define_structure_based_on_metadata_class_name(elements);
}

}  // namespace qavo_vodoziv::parser::document
