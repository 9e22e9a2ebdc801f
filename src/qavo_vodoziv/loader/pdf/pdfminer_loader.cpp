// PDFMiner paragraph and word loaders.

#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/pdf/detail/layout_pages.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using detail::AnalysedPage;
using detail::LayoutGlyph;
using detail::TextBox;
using model::Element;
using model::ElementMetadata;
using qavo::support::pyfmt::round_half_even;
namespace text = qavo::support::text;

/// Character styles (rounded size, font name) with counts, in first-seen order.
struct StyleCounts {
    // Each entry is a (rounded size, font name) style with its glyph count. Entries stay in
    // first-seen order, which sorted() relies on to break ties.
    std::vector<std::pair<std::pair<long long, std::string>, long long>> entries;
    // The size is rounded before comparing, so glyphs of size 10.2 and 9.8 both count toward the
    // style with size 10.
    size_t last = 0;  // the entry counted last: neighbouring characters mostly share a style
    void add(const LayoutGlyph& g) {
        const long long size = round_half_even(g.size);
        // Returns true when entry i has both this size and this font name. On a match it also
        // bumps that entry's count and records it as the last one counted.
        auto counted = [&](size_t i) {
            auto& [s, n] = entries[i];
            if (s.first != size || s.second != g.fontname) return false;
            ++n;
            last = i;
            return true;
        };
        // The bound check matters because `last` is 0 while `entries` is empty, both at first and
        // after clear().
        if (last < entries.size() && counted(last)) return;
        // This is the slow path, a linear scan over every style. It may test `last` a second time,
        // which finds no match again.
        for (size_t i = 0; i < entries.size(); ++i)
            if (counted(i)) return;
        // A new style's index is the current size, so `last` is set before the entry is appended.
        last = entries.size();
        entries.emplace_back(std::pair<long long, std::string>{size, g.fontname}, 1);
    }
    bool empty() const { return entries.empty(); }
    void clear() {
        entries.clear();
        last = 0;
    }
    /// Most frequent first; equal counts keep first-seen order.
    Value sorted() const {
        // Sorting works on a copy, so the counts stay as they are and counting can go on after
        // sorted() is called.
        auto copy = entries;
        // Sorts by count, highest first. Example: A×3, B×5, C×3 gives B, A, C.
        std::stable_sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        Value out = Value::array();
        // Each output item is [size, font]; the counts are dropped.
        for (const auto& [style, n] : copy) out.push_back(Value::array({style.first, style.second}));
        return out;
    }
};

// Empty text is not blank. A glyph with empty text is therefore treated as part of a word, not as
// a word break.
bool is_space_text(const std::string& s) {
    if (s.empty()) return false;
    // Decoding to code points lets multi-byte space characters count as blank too.
    for (char32_t c : text::decode(s))
        if (!text::is_space(c)) return false;
    return true;
}

// An element's map as Element::to_dict writes it (text, structure, then the metadata's dump:
// the declared fields, then the keys in the order they are set), made in place: a page's
// elements are only ever handed on as maps.
Value element_map(std::string text, const ElementMetadata& base, Value styles, Value coordinates,
                  const AnalysedPage& page) {
    Value metadata = Value::object();
    auto& m = metadata.get_ref<Value::object_t&>();
    m.reserve(10);
    m.emplace_back("source", base.source);
    m.emplace_back("source_type", base.source_type);
    m.emplace_back("loaded_datetime", base.loaded_datetime);
    // Font size and family come from the most frequent style. Both are null when no glyph was
    // counted.
    m.emplace_back("font_size", styles.empty() ? Value() : styles[0][0]);
    m.emplace_back("font_family", styles.empty() ? Value() : styles[0][1]);
    m.emplace_back("coordinates", std::move(coordinates));
    m.emplace_back("layout_width", round_half_even(page.width));
    m.emplace_back("layout_height", round_half_even(page.height));
    // The page number is counted from zero here; the element's page number is one-based.
    m.emplace_back("page_number", page.number + 1);
    m.emplace_back("sorted_element_format", std::move(styles));
    Value v = Value::object();
    auto& obj = v.get_ref<Value::object_t&>();
    obj.reserve(3);
    obj.emplace_back("text", std::move(text));
    obj.emplace_back("structure", model::UNCATEGORIZED_TEXT);
    obj.emplace_back("metadata", std::move(metadata));
    return v;
}

/// Appends the map of the element `box` makes, if its text is not blank.
void extract_text_element(const TextBox& box, const AnalysedPage& page, const ElementMetadata& base, Value& out) {
    // Whether the element exists is decided by the cleaned text: a box that is empty after
    // cleaning adds nothing.
    std::string cleaned = clean_box_text(detail::box_text(box, page.glyphs));
    if (cleaned.empty()) return;
    // The y values are flipped against the rounded page height, giving [x0, x1, |H−y0|, |H−y1|].
    // Example: H=792, y0=700, y1=720 gives 92 and 72.
    const long long H = round_half_even(page.height);
    Value coordinates = Value::array({round_half_even(box.x0), round_half_even(box.x1),
                                      round_half_even(std::abs(static_cast<double>(H) - box.y0)),
                                      round_half_even(std::abs(static_cast<double>(H) - box.y1))});
    // Styles are counted over glyph items only; other line items add nothing.
    StyleCounts styles;
    for (const auto& line : box.lines)
        for (const auto& item : line.items)
            if (item.is_glyph()) styles.add(page.glyphs[item.glyph]);
    out.push_back(element_map(std::move(cleaned), base, styles.sorted(), std::move(coordinates), page));
}

// Splits one text box into words as they end while its characters are walked.
void extract_words(const TextBox& box, const AnalysedPage& page, const ElementMetadata& base, Value& out) {
    // `pos` walks these code points in step with the glyphs, one position per glyph. Blanks in the
    // box text that have no glyph of their own mark word breaks.
    const std::u32string container = text::decode(detail::box_text(box, page.glyphs));
    const double H = static_cast<double>(round_half_even(page.height));
    size_t pos = 0;
    std::string word;
    std::vector<long long> coords;
    StyleCounts styles;

    // Emits the word with its combined box and styles, if there is a word, then resets all three.
    // A non-empty word always has coordinates, because only a non-blank glyph adds text.
    auto end_word = [&] {
        if (!word.empty()) {
            Value c = Value::array({coords[0], coords[1], coords[2], coords[3]});
            out.push_back(element_map(word, base, styles.sorted(), std::move(c), page));
        }
        word.clear();
        coords.clear();
        styles.clear();
    };
    // Positions past the end of the text are never blank, so extra glyphs just join the current
    // word.
    auto space_at = [&](size_t p) { return p < container.size() && text::is_space(container[p]); };

    for (const auto& line : box.lines) {
        for (const auto& item : line.items) {
            if (!item.is_glyph()) continue;
            const LayoutGlyph& g = page.glyphs[item.glyph];
            const bool blank = is_space_text(g.text);
            // A non-blank glyph facing a blank in the text means the blank has no glyph of its
            // own. The word ends and `pos` skips the blanks to realign. Example: text "ab cd" with
            // glyphs a, b, c, d: at c, pos=2 is blank, so "ab" is emitted and pos becomes 3.
            if (space_at(pos) && !blank) {
                end_word();
                while (space_at(pos)) ++pos;
            }
            // A blank glyph ends the word; the `++pos` below then consumes that glyph's own blank.
            if (blank) {
                end_word();
            } else {
                word += g.text;
                long long l = round_half_even(g.x0), r = round_half_even(g.x1);
                long long b = round_half_even(std::abs(H - g.y0)), t = round_half_even(std::abs(H - g.y1));
                if (coords.empty()) {
                    coords = {l, r, b, t};
                } else {
                    // Builds the union box: leftmost x0, rightmost x1. Since y is flipped, the
                    // larger flipped bottom and the smaller flipped top are kept.
                    coords[0] = std::min(coords[0], l);
                    coords[1] = std::max(coords[1], r);
                    coords[2] = std::max(coords[2], b);
                    coords[3] = std::min(coords[3], t);
                }
                styles.add(g);
            }
            // Only glyphs advance the walk; other items were skipped above.
            ++pos;
        }
        // A word never spans two lines.
        end_word();
    }
}

// Pages' element maps (arrays) in page order, as one array.
Value concatenate(std::vector<Value>& pages) {
    Value out = Value::array();
    auto& all = out.get_ref<Value::array_t&>();
    size_t total = 0;
    for (const Value& p : pages) total += p.size();
    // Reserves the total of all page sizes, then moves the maps out. The page arrays are left
    // holding moved-from values.
    all.reserve(total);
    for (Value& p : pages) {
        if (!p.is_array()) continue;
        auto& items = p.get_ref<Value::array_t&>();
        std::move(items.begin(), items.end(), std::back_inserter(all));
    }
    return out;
}

}  // namespace

std::string metadata_source(const std::string& source, const Kwargs& kwargs) {
    // An empty "original_source" counts as absent and falls back to `source`.
    if (auto given = kwargs.get_str("original_source"); given && !given->empty()) return *given;
    return source;
}

std::string clean_box_text(const std::string& in) {
    std::string s = in;
    // Line breaks become spaces first, so a break next to a space counts as a pair.
    std::replace(s.begin(), s.end(), '\n', ' ');
    std::string halved;
    halved.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        halved += s[i];
        // Drops the second space of each pair. Two spaces become one; three or four become two.
        if (s[i] == ' ' && i + 1 < s.size() && s[i + 1] == ' ') ++i;
    }
    return text::strip(halved);
}

// Earlier elements are ignored: only this file's text boxes are returned.
Value PDFMinerLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "PDF Miner Loader");
    const ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs), model::PDF);
    // Each page's elements are made and converted where the page was analysed.
    std::vector<Value> pages = detail::map_analysed_pages(
        source,
        [&](const AnalysedPage& page) {
            // Each page gives its own array of maps, in box order. They are joined in page order
            // below.
            Value maps = Value::array();
            for (const TextBox& box : page.boxes) extract_text_element(box, page, base, maps);
            return maps;
        },
        0, detail::load_options(source, "qavo_vodoziv.loader.pdf.pdfminer_loader", kwargs));
    return concatenate(pages);
}

// Same pipeline as PDFMinerLoader::load, but each box is split into word elements.
Value PDFMinerWordLoader::load(const std::string& source, Value /*loaded_elements*/, const Kwargs& kwargs) {
    validate_file_extension(source, {"PDF"}, "PDF Miner Word Loader");
    const ElementMetadata base = create_base_element_metadata(metadata_source(source, kwargs), model::PDF);
    std::vector<Value> pages = detail::map_analysed_pages(
        source,
        [&](const AnalysedPage& page) {
            Value maps = Value::array();
            for (const TextBox& box : page.boxes) extract_words(box, page, base, maps);
            return maps;
        },
        0, detail::load_options(source, "qavo_vodoziv.loader.pdf.pdfminer_loader", kwargs));
    return concatenate(pages);
}

}  // namespace qavo_vodoziv::loader::pdf
