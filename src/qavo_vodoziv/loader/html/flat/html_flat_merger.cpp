// What a page element that is no base element contributes to the flat walk.
#include "qavo_vodoziv/loader/html/flat/html_flat_merger.hpp"

#include <type_traits>
#include <unordered_map>
#include <utility>
#include <unordered_set>

#include "qavo_vodoziv/loader/html/utils/flat_table_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/json/markdown_table.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::html::flat {

namespace ContentDataKeys = qavo_vodoziv::utils::html_constants::ContentDataKeys;
namespace HTMLTags = qavo_vodoziv::utils::html_constants::HTMLTags;
namespace ItemDataKeys = qavo_vodoziv::utils::html_constants::ItemDataKeys;
using namespace detail;
using html::detail::HtmlNode;
using qavo::support::Value;

namespace {

// Image elements are the ones made by the img and svg handlers, which carry a bracketed medium id
// as their text.
bool is_image_tag(std::string_view tag) { return tag == HTMLTags::IMG || tag == HTMLTags::SVG; }
bool is_list_tag(std::string_view tag) { return tag == HTMLTags::UL || tag == HTMLTags::OL; }

// Trailing space is cut first, then leading space with one erase.
void strip_in_place(std::string& s) {
    s.resize(s.size() - qavo::support::text::trailing_space(s));
    if (size_t lead = qavo::support::text::leading_space(s)) s.erase(0, lead);
}

/// Whether the child is skipped because an earlier media carrier already refers to its
/// medium; records the media a carrier refers to.
bool skipped_by_media_filter(const FlatItem& child, std::unordered_set<std::string_view>& filtered) {
    // A carrier is an element with media whose last tag is neither img nor svg, such as a
    // flattened link; it records its ids. A later image whose id is recorded is skipped, but an
    // image that comes before its carrier is kept.
    if (!child.has_media()) return false;
    const bool carrier = child.has_tags && !is_image_tag(child.last_tag());
    for (const MediaRecord* record : child.media_list) {
        const std::string_view id = record->id;
        if (carrier) {
            filtered.insert(id);
        } else if (filtered.count(id)) {
            return true;
        }
    }
    return false;
}

/// `_combine_metadata`, moving the child's values when `Child` is not const.
template <class Child>
void combine_into(FlatItem& target, Child& content) {
    // Whether values are moved depends only on the constness of `Child`, so const children are
    // always copied.
    constexpr bool take = !std::is_const_v<Child>;
    auto pass = [](auto& v) -> decltype(auto) {
        if constexpr (take) return std::move(v);
        else return static_cast<const Value&>(v);
    };
    auto& combined = target.extra;
    content.each_key([&](const std::string& key, auto* value_ptr) {
        // Whoever combines sets its own chain; only the key's place is kept.
        if (!value_ptr) return target.mark_tags();
        // Row cells are never merged upward, and media are added by pointer instead of as values.
        if (key == ItemDataKeys::ROW_ITEM) return;
        if (key == FlatItem::kMedia) return target.add_media(content.media_list.begin(), content.media_list.end());
        auto& value = *value_ptr;
        auto it = combined.find(key);
        // Merge rules: a new key is copied; two objects merge key by key, later values winning; an
        // existing array is appended to or extended. Otherwise both become an array, e.g. "a" then
        // "b" gives ["a","b"], and then "c" gives ["a","b","c"].
        if (it == combined.end()) {
            combined[key] = pass(value);
        } else if (it->second.is_object() && value.is_object()) {
            for (auto& [k, v] : value.items()) it->second[k] = pass(v);
        } else if (it->second.is_array()) {
            if (value.is_array()) {
                for (auto& v : value) it->second.push_back(pass(v));
            } else {
                it->second.push_back(pass(value));
            }
        } else if (value.is_array()) {
            Value list = Value::array({it->second});
            for (auto& v : value) list.push_back(pass(v));
            it->second = std::move(list);
        } else {
            it->second = Value::array({it->second, pass(value)});
        }
    });
}

/// Images stay whole when combined: the caller hands them on after their parent.
void combine_child(FlatItem& combined, FlatItem& child) {
    // Image children are copied, not moved, because the caller moves them out afterwards to follow
    // their parent.
    if (child.has_tags && is_image_tag(child.last_tag())) combine_into(combined, std::as_const(child));
    else combine_into(combined, child);
}

/// The first medium of each extracted image, in order.
std::vector<const MediaRecord*> first_media(const FlatItems& contents, const std::vector<size_t>& extracted) {
    std::vector<const MediaRecord*> media;
    media.reserve(extracted.size());
    // Safe to take front(): _extract_media_elements keeps only images with a non-empty first
    // medium id.
    for (size_t i : extracted) media.push_back(contents[i].media_list.front());
    return media;
}

/// The flattened element followed by the extracted images, moved out of `contents`.
FlatItems with_images(FlatItem first, FlatItems& contents, const std::vector<size_t>& extracted) {
    FlatItems out;
    out.reserve(1 + extracted.size());
    out.push_back(std::move(first));
    for (size_t i : extracted) out.push_back(std::move(contents[i]));
    return out;
}

FlatItems images_only(FlatItems& contents, const std::vector<size_t>& extracted) {
    FlatItems out;
    for (size_t i : extracted) out.push_back(std::move(contents[i]));
    return out;
}

/// Links, paragraphs and headings: one flattened element, or the images alone when every
/// child is an image.
FlatItems flatten_block(FlatItems& contents, std::string_view tag, const std::optional<std::string>& href) {
    if (contents.empty()) return {};
    auto extracted = _extract_media_elements(contents, tag, href);
    bool all_images = std::all_of(contents.begin(), contents.end(), is_image_element);
    if (all_images) return images_only(contents, extracted);
    FlatItem item = _flatten_elements(contents);
    if (href) {
        std::string link;
        link.reserve(item.text.size() + href->size() + 4);
        link.append("[").append(item.text).append("](").append(*href).append(")");
        item.text = std::move(link);
        item.set(ContentDataKeys::HREF, *href);
    }
    item.set_tags(tag);
    if (!extracted.empty()) item.set_media(first_media(contents, extracted));
    return with_images(std::move(item), contents, extracted);
}

FlatItems handle_a(const HtmlNode* node, FlatItems& contents, const PageHead& head) {
    if (contents.empty()) return {};
    // A missing href is resolved as "", so every anchor with content becomes a link element.
    std::string href = attribute(node, ContentDataKeys::HREF).value_or("");
    std::string target = head.resolve(href);
    return flatten_block(contents, HTMLTags::A, target);
}

// Flattened before extraction, so the list-item tag is pushed onto the images only after their
// text has been merged. There is no all-images check, so an item with content always yields a text
// element.
FlatItems handle_list_item(std::string_view tag, FlatItems& contents) {
    if (contents.empty()) return {};
    FlatItem item = _flatten_elements(contents);
    item.set_tags(tag);
    auto extracted = _extract_media_elements(contents, tag);
    if (!extracted.empty()) item.set_media(first_media(contents, extracted));
    return with_images(std::move(item), contents, extracted);
}

// Numbering counts only children that are not skipped. Each continuation line is indented by the
// marker's width plus one: for ol with "a" and "b\nc" the text is "1. a\n2. b\n   c". An empty
// list still yields an element, with empty text.
FlatItems handle_list(std::string_view tag, FlatItems& contents) {
    std::string text;
    FlatItem item;
    std::unordered_set<std::string_view> filtered;
    int number = 1;
    for (auto& child : contents) {
        if (skipped_by_media_filter(child, filtered)) continue;
        combine_child(item, child);
        std::string marker = tag == HTMLTags::UL ? "-" : std::to_string(number++) + ".";
        const std::string indent(marker.size() + 1, ' ');
        text += marker;
        text += ' ';
        // Each line after the first is indented under the marker.
        std::string_view rest = child.text;
        for (size_t line_end; (line_end = rest.find('\n')) != std::string_view::npos;) {
            text.append(rest.data(), line_end + 1);
            text += indent;
            rest.remove_prefix(line_end + 1);
        }
        text += rest;
        text += '\n';
    }
    strip_in_place(text);
    item.text = std::move(text);
    item.set_tags(tag);
    auto extracted = _extract_media_elements(contents, tag);
    if (!extracted.empty()) item.set_media(first_media(contents, extracted));
    return with_images(std::move(item), contents, extracted);
}

FlatItems handle_table_item(const HtmlNode* node, std::string_view tag, FlatItems& contents) {
    // No emptiness check, so an empty cell still yields an element and keeps its column position
    // in the row.
    FlatItem cell = _flatten_elements(contents, "\n");
    cell.set_tags(tag);
    // colspan and rowspan are kept as strings, and only when non-empty.
    if (auto colspan = attribute(node, ItemDataKeys::COLSPAN); colspan && !colspan->empty()) cell.set(ItemDataKeys::COLSPAN, *colspan);
    if (auto rowspan = attribute(node, ItemDataKeys::ROWSPAN); rowspan && !rowspan->empty()) cell.set(ItemDataKeys::ROWSPAN, *rowspan);
    auto extracted = _extract_media_elements(contents);
    if (!extracted.empty()) cell.set_media(first_media(contents, extracted));
    return with_images(std::move(cell), contents, extracted);
}

FlatItems handle_table_row(std::string_view tag, FlatItems& contents) {
    if (contents.empty()) return {};
    FlatItem row;
    row.mark(ItemDataKeys::ROW_ITEM);
    row.set_tags(tag);
    auto extracted = _extract_media_elements(contents);
    if (!extracted.empty()) row.set_media(first_media(contents, extracted));
    FlatItems images;
    for (size_t i : extracted) images.push_back(std::move(contents[i]));
    // Marks the moved-out images so that they are not read again. Of the remaining children only
    // td and th become cells; other direct row content is dropped.
    std::vector<bool> taken(contents.size(), false);
    for (size_t i : extracted) taken[i] = true;
    for (size_t i = 0; i < contents.size(); ++i) {
        if (taken[i]) continue;
        const std::string_view last = contents[i].last_tag();
        if (last == HTMLTags::TD || last == HTMLTags::TH) row.row_item.push_back(std::move(contents[i]));
    }
    FlatItems out;
    out.reserve(1 + images.size());
    out.push_back(std::move(row));
    for (auto& img : images) out.push_back(std::move(img));
    return out;
}

/// The unplaced elements with media that a table's text refers to, in their order: an image
/// element's text, "[" + media id + "]", is looked up among the bracketed runs of the table
/// text; any other text is searched for in it.
class TableMediaIndex {
public:
    // Holds a reference to `others`; handle_table moves an entry out only after it is marked
    // placed, and placed entries are never read again.
    explicit TableMediaIndex(const FlatItems& others) : placed_(others.size(), false), others_(others) {
        for (size_t i = 0; i < others.size(); ++i) {
            if (!others[i].has_media()) continue;
            const std::string& text = others[i].text;
            if (is_reference(text)) by_reference_[text].push_back(i);
            else searched_.push_back(i);
        }
    }

    // Each index is returned at most once across all calls, sorted so the images follow the table
    // in document order.
    std::vector<size_t> take(std::string_view table_text) {
        std::vector<size_t> taken;
        auto take_one = [&](size_t i) {
            if (placed_[i]) return;
            placed_[i] = true;
            taken.push_back(i);
        };
        if (!by_reference_.empty()) {
            size_t open = std::string_view::npos;
            // For "x [a] [b [c]", "[a]" and "[c]" are looked up; "[b [c]" is not, because a second
            // "[" restarts the run.
            for (size_t j = 0; j < table_text.size(); ++j) {
                if (table_text[j] == '[') {
                    open = j;
                } else if (table_text[j] == ']' && open != std::string_view::npos) {
                    // A reference holds no bracket: it starts at the last "[" before its "]".
                    if (j - open < kMaxReference) {
                        auto it = by_reference_.find(std::string(table_text.substr(open, j - open + 1)));
                        if (it != by_reference_.end())
                            for (size_t i : it->second) take_one(i);
                    }
                    open = std::string_view::npos;
                }
            }
        }
        for (size_t i : searched_)
            if (!placed_[i] && table_text.find(others_[i].text) != std::string_view::npos) take_one(i);
        std::sort(taken.begin(), taken.end());
        return taken;
    }

    bool placed(size_t i) const { return placed_[i]; }

private:
    static constexpr size_t kMaxReference = 128;
    // Brackets only at both ends: "[m1]" qualifies, "[a]b]" does not.
    static bool is_reference(const std::string& text) {
        return text.size() >= 2 && text.size() <= kMaxReference && text.front() == '[' && text.back() == ']' &&
               text.find_first_of("[]", 1) == text.size() - 1;
    }
    std::vector<bool> placed_;
    const FlatItems& others_;
    std::unordered_map<std::string, std::vector<size_t>> by_reference_;
    std::vector<size_t> searched_;
};

FlatItems handle_table(FlatItems& contents, const PageHead& head) {
    std::vector<utils::TableRow> rows;
    FlatItems others;
    for (auto& child : contents) {
        // A row is any child whose tag chain contains tr, which includes rows under thead or
        // tbody, since those tags only prepend themselves.
        bool is_row = child.has_tags && std::find(child.tags_rev.begin(), child.tags_rev.end(), HTMLTags::TR) != child.tags_rev.end();
        if (!is_row) {
            others.push_back(std::move(child));
            continue;
        }
        utils::TableRow row;
        // tags_rev runs innermost first, so it is reversed to give outermost first.
        row.html_tags.assign(child.tags_rev.rbegin(), child.tags_rev.rend());
        for (auto& cell : child.row_item) {
            utils::TableCell c;
            c.text = std::move(cell.text);
            // A cell is a header when th appears anywhere in its chain.
            c.header = cell.has_tags && std::find(cell.tags_rev.begin(), cell.tags_rev.end(), HTMLTags::TH) != cell.tags_rev.end();
            auto span = [&](const std::string& key) -> std::optional<std::string> {
                const Value* v = cell.get(key);
                if (!v || !v->is_string()) return std::nullopt;
                return v->get<std::string>();
            };
            c.colspan = span(ItemDataKeys::COLSPAN);
            c.rowspan = span(ItemDataKeys::ROWSPAN);
            row.cells.push_back(std::move(c));
        }
        rows.push_back(std::move(row));
    }
    utils::FlatTableUtils table_utils(head.limits, head.page);
    auto tables = table_utils.generate_tables(rows);
    rows.clear();
    FlatItems out;
    TableMediaIndex media_index(others);
    for (auto& table : tables) {
        FlatItem element;
        element.table = true;
        // The first row is the header and the rest the body; a one-row table has a header and an
        // empty body.
        std::vector<std::string> header = table.empty() ? std::vector<std::string>() : table.front();
        std::vector<std::vector<std::string>> body(table.size() > 1 ? table.begin() + 1 : table.end(), table.end());
        qavo::support::markdown::TableOptions options;
        options.index = false;
        options.headers = std::move(header);
        element.text = qavo::support::markdown::to_markdown(body, qavo::support::markdown::bounded(std::move(options)));
        body.clear();
        element.set_tags(HTMLTags::TABLE);
        Value raw = Value::array();
        for (auto& row : table) raw.push_back(Value(std::move(row)));
        // raw_table keeps every row, the header included.
        element.set("raw_table", std::move(raw));
        // The images the table refers to follow it, their media recorded on it once each.
        std::vector<size_t> taken = media_index.take(element.text);
        if (!taken.empty()) {
            std::vector<const MediaRecord*> media;
            std::unordered_set<std::string_view> ids;
            for (size_t i : taken)
                for (const MediaRecord* record : others[i].media_list)
                    if (ids.insert(record->id).second) media.push_back(record);
            element.set_media(std::move(media));
        }
        out.push_back(std::move(element));
        for (size_t i : taken) out.push_back(std::move(others[i]));
    }
    // Elements that no table refers to follow all the tables, in their original order.
    for (size_t i = 0; i < others.size(); ++i)
        if (!media_index.placed(i)) out.push_back(std::move(others[i]));
    return out;
}

FlatItems handle_other_tag(std::string_view tag, FlatItems& contents) {
    // Containers prepend their tag and hand the children on unchanged.
    for (auto& child : contents) child.push_front_tag(tag);
    return std::move(contents);
}

// Matches "h1" to "h6" only.
bool is_heading_tag(std::string_view tag) { return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6'; }

FlatItems dispatch(std::string_view tag, const HtmlNode* node, FlatItems& contents, const PageHead& head) {
    if (tag == HTMLTags::A) return handle_a(node, contents, head);
    if (tag == HTMLTags::P || is_heading_tag(tag)) return flatten_block(contents, tag, std::nullopt);
    if (tag == HTMLTags::UL || tag == HTMLTags::OL) return handle_list(tag, contents);
    if (tag == HTMLTags::LI) return handle_list_item(tag, contents);
    if (tag == HTMLTags::TD || tag == HTMLTags::TH) return handle_table_item(node, tag, contents);
    if (tag == HTMLTags::TR) return handle_table_row(tag, contents);
    if (tag == HTMLTags::TABLE) return handle_table(contents, head);
    return handle_other_tag(tag, contents);
}

}  // namespace

// Must stay the complement of dispatch's special tags: the loader prepends the tag in place for
// these, without calling merge_html_elements.
bool passes_children_through(std::string_view tag) {
    return !(tag == HTMLTags::A || tag == HTMLTags::P || is_heading_tag(tag) || tag == HTMLTags::UL ||
             tag == HTMLTags::OL || tag == HTMLTags::LI || tag == HTMLTags::TD || tag == HTMLTags::TH ||
             tag == HTMLTags::TR || tag == HTMLTags::TABLE);
}

bool is_image_element(const FlatItem& item) {
    // Also requires a non-empty first medium id, so an img or svg element without media does not
    // count.
    return item.has_tags && is_image_tag(item.last_tag()) && !item.first_media_id().empty();
}

void _combine_metadata(FlatItem& combined, const FlatItem& content) { combine_into(combined, content); }

FlatItem _flatten_elements(FlatItems& contents, const std::string& separator) {
    FlatItem out;
    std::string text;
    // Room for every child's text and what joins it, so that the text grows at most once.
    size_t room = 0;
    // Two extra bytes per child cover the newlines around list children.
    for (const auto& child : contents) room += child.text.size() + separator.size() + 2;
    text.reserve(room);
    std::unordered_set<std::string_view> filtered;
    for (auto& child : contents) {
        if (skipped_by_media_filter(child, filtered)) continue;
        combine_child(out, child);
        // With separator " ": "a", "\n", "b" gives "a " → "a\n" → "a\nb " → "a\nb".
        if (child.text == "\n") {
            strip_in_place(text);
            text += '\n';
        } else if (child.has_tags && is_list_tag(child.last_tag())) {
            text += '\n';
            text += child.text;
            text += '\n';
        } else {
            text += child.text;
            text += separator;
        }
    }
    strip_in_place(text);
    out.text = std::move(text);
    return out;
}

std::vector<size_t> _extract_media_elements(FlatItems& contents, std::optional<std::string_view> parent_tag,
                                            const std::optional<std::string>& href) {
    std::vector<size_t> kept;
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < contents.size(); ++i) {
        const FlatItem& item = contents[i];
        if (!item.has_tags || !is_image_tag(item.last_tag())) continue;
        const std::string_view id = item.first_media_id();
        // Only the first image of each medium is kept; later duplicates and images without media
        // are skipped.
        if (id.empty() || !seen.emplace(id).second) continue;
        kept.push_back(i);
    }
    for (size_t i : kept) {
        FlatItem& item = contents[i];
        // Kept images get the parent's tag prepended and the link's href, so they read as
        // belonging to it.
        if (parent_tag && !parent_tag->empty()) item.push_front_tag(*parent_tag);
        if (href) item.set(ContentDataKeys::HREF, *href);
    }
    return kept;
}

FlatItems merge_html_elements(const HtmlNode* node, FlatItems contents, const PageHead& head, WalkBudget& budget) {
    const std::string_view tag = node_name(node);
    FlatItems out = dispatch(tag, node, contents, head);
    // Each level adds at most one tag to each element it answers; flattening handlers write
    // new text (containers pass their children's text on unchanged).
    size_t new_text = 0;
    // tr is left out: its row element gets no text, only cells.
    if (tag == HTMLTags::A || tag == HTMLTags::P || is_heading_tag(tag) || tag == HTMLTags::UL || tag == HTMLTags::OL ||
         tag == HTMLTags::LI || tag == HTMLTags::TD || tag == HTMLTags::TH || tag == HTMLTags::TABLE)
        for (const auto& item : out) new_text += item.text.size();
    // The budget is charged for every element returned and for the text written at this level.
    budget.charge(out.size(), new_text);
    return out;
}

}  // namespace qavo_vodoziv::loader::html::flat
