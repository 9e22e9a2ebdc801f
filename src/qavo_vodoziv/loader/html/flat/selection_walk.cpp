// The steps of the flat walk asked of a selection.
#include "qavo_vodoziv/loader/html/flat/selection_walk.hpp"

#include <deque>

#include "qavo_vodoziv/loader/html/flat/html_flat_base_handler.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_merger.hpp"
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"
#include "support/core/errors.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::loader::html::flat {

using detail::FlatItem;
using detail::FlatItems;
using html::detail::HtmlNode;

namespace {

/// One call's walk state: the head built from the caller's metadata, the budget, and the tag
/// names of the caller's elements, which their tag chains refer to.
struct Walk {
    // The member order matters here: limits is declared before head because head's constructor
    // reads it, and budget comes after head because it is built from it.
    explicit Walk(const model::ElementMetadata& metadata) : head(metadata, limits, metadata.source), budget(head) {}
    HtmlLimits limits;
    detail::PageHead head;
    detail::WalkBudget budget;
    // A deque, because adding at its end leaves earlier strings in place, so tag chains that refer
    // to these strings stay valid while more names are added.
    std::deque<std::string> names;

    // Each item is rendered against this walk's head and rebuilt as an Element, in the same order.
    std::vector<model::Element> elements(const FlatItems& items) const {
        std::vector<model::Element> out;
        out.reserve(items.size());
        for (const auto& item : items) out.push_back(model::Element::from_dict(item.to_map(head)));
        return out;
    }

    /// A caller's element as the walk holds one: its own keys beside the head's, its chain, its
    /// media and its row's cells.
    FlatItem item_of(const Value& element) {
        FlatItem item;
        // Text that is not a string keeps its JSON text, so a number 3 becomes "3".
        const Value& text = element.at("text");
        item.text = text.is_string() ? text.get<std::string>() : text.dump();
        // A missing "structure" compares as null, so only the exact string "table" marks a table
        // element.
        item.table = element.value("structure", Value()) == "table";
        const Value& metadata = element.at("metadata");
        for (const auto& [key, value] : metadata.items()) {
            // A key whose value equals the head's own value is not stored on the item.
            if (auto same = head.dump.find(key); same != head.dump.end() && *same == value) continue;
            if (key == FlatItem::kHtmlTags && value.is_array()) {
                item.mark_tags();
                item.has_tags = true;
                item.reserve_tags();
                // The chain is read from its end because it is kept reversed in tags_rev: ["div",
                // "p"] is stored as p, then div. Entries that are not strings keep their JSON
                // text.
                for (auto it = value.rbegin(); it != value.rend(); ++it)
                    item.tags_rev.push_back(names.emplace_back(it->is_string() ? it->get<std::string>() : it->dump()));
            } else if (key == FlatItem::kMedia && value.is_array()) {
                std::vector<const detail::MediaRecord*> records;
                // The budget keeps each medium, and the item holds pointers to the kept records.
                for (const auto& medium : value) records.push_back(budget.keep_record(medium));
                item.set_media(std::move(records));
            } else if (key == "row_item" && value.is_array()) {
                item.mark(key);
                // Row cells are caller elements too, so each one is converted recursively with the
                // same names and budget.
                for (const auto& cell : value) item.row_item.push_back(item_of(cell));
            } else {
                item.set(key, value);
            }
        }
        return item;
    }
};

/// The selector a node stands for: the first of its selection; none for nothing, a string or
/// an empty selection.
const selector::Selector* first(const WalkNode& node) {
    // A list stands for its first selector; None, String or an empty list give no selector.
    if (node.kind != WalkNode::Kind::Selection || node.selection.empty()) return nullptr;
    return &node.selection.front();
}

/// The loader's node of an element selection (nullptr for anything else).
const HtmlNode* tree_node(const selector::Selector* s) {
    if (!s || s->kind() != selector::Selector::Kind::Node || !s->node() || s->node()->type != XML_ELEMENT_NODE) return nullptr;
    const HtmlNode* node = s->document()->tree_node(s->node());
    // An element node of the selection's document must have a node in the loader's tree, otherwise
    // this throws.
    if (!node) throw qavo::support::RuntimeError("the selected element has no counterpart in the page's tree");
    return node;
}

// Any selector kind other than a node, such as a text, counts as text.
bool is_text_like(const selector::Selector* s) { return s && s->kind() != selector::Selector::Kind::Node; }

}  // namespace

bool is_base_element(const WalkNode& node, const utils::RemovedComponents* removed_components) {
    // None and String kinds are base elements, while an empty selection falls through to the false
    // below.
    if (node.kind != WalkNode::Kind::Selection) return true;
    const selector::Selector* s = first(node);
    if (!s) return false;
    if (is_text_like(s)) return true;
    // Non-element nodes, such as comments, are not base elements.
    if (s->node()->type != XML_ELEMENT_NODE) return false;
    try {
        return is_base_element(tree_node(s), removed_components);
    } catch (...) {
        qavo::support::rethrow_interruption();
        qavo::support::rethrow_if_out_of_memory();
        return true;
    }
}

std::vector<model::Element> handle_base_element(const WalkNode& node, const model::ElementMetadata& html_head,
                                                const utils::RemovedComponents* removed_components) {
    Walk walk(html_head);
    if (node.kind == WalkNode::Kind::None) return {};
    if (node.kind == WalkNode::Kind::String)
        return walk.elements({_create_text_dict(utils::StringUtils::clean_text(std::string_view(node.string)))});
    const selector::Selector* s = first(node);
    if (!s || is_text_like(s) || s->node()->type != XML_ELEMENT_NODE) {
        // No tag name: the cleaned text of what the node serialises to, when it holds any.
        std::string clean =
            s ? utils::StringUtils::clean_text(std::string_view(s->get())) : std::string();
        // A text node, or a selection with no selector, gives nothing when its cleaned text is
        // empty.
        if (clean.empty()) return {};
        return walk.elements({_create_text_dict(std::move(clean))});
    }
    const HtmlNode* element = tree_node(s);
    // An element is handed to the tree-level handler over its document's tree, using this walk's
    // head and budget.
    return walk.elements(handle_base_element(s->document()->tree(), element, walk.head, walk.budget, removed_components));
}

std::vector<model::Element> extract_html_element(const WalkNode& node, const model::ElementMetadata& html_head,
                                                 const utils::RemovedComponents* removed_components) {
    const selector::Selector* s = first(node);
    const bool is_element_node = s && !is_text_like(s) && s->node()->type == XML_ELEMENT_NODE;
    // An element is walked under the walk's own error rule, its base-element test included.
    if (!is_element_node) return is_base_element(node, removed_components) ? handle_base_element(node, html_head, removed_components)
                                                                   : std::vector<model::Element>{};
    Walk walk(html_head);
    const HtmlNode* element = tree_node(s);
    return walk.elements(
        HTMLFlatLoader::extract_html_element(s->document()->tree(), element, walk.head, walk.budget, removed_components));
}

std::optional<std::vector<model::Element>> call_base_handler(const std::string& tag, const WalkNode& node,
                                                             const model::ElementMetadata& metadata) {
    BaseHandler handler = get_handler(tag);
    // A tag with no handler gives nullopt rather than an empty list.
    if (!handler) return std::nullopt;
    const selector::Selector* s = first(node);
    const HtmlNode* element = s && !is_text_like(s) ? tree_node(s) : nullptr;
    // Of the handled tags, only "br" is accepted without an element node.
    if (!element && tag != "br")
        throw qavo::support::TypeError("the handler of <" + tag + "> takes the selector of an element");
    Walk walk(metadata);
    if (!element) {
        // A line break reads nothing of its node.
        static const html::detail::HtmlTree none("", std::string_view("<html></html>"));
        return walk.elements(handler(none, nullptr, walk.head, walk.budget));
    }
    return walk.elements(handler(s->document()->tree(), element, walk.head, walk.budget));
}

std::vector<model::Element> merge_html_elements(const WalkNode& node, const std::vector<model::Element>& contents,
                                                const model::ElementMetadata& html_head) {
    Walk walk(html_head);
    FlatItems items;
    items.reserve(contents.size());
    // All children are converted with the same walk, so their chain names and media records live
    // until the elements are built.
    for (const auto& element : contents) items.push_back(walk.item_of(element.to_dict()));
    const selector::Selector* s = first(node);
    const HtmlNode* element = s && !is_text_like(s) ? tree_node(s) : nullptr;
    // A nullptr element stands for no element selection, which the merger treats as an empty
    // selection.
    return walk.elements(merge_html_elements(element, std::move(items), walk.head, walk.budget));
}

}  // namespace qavo_vodoziv::loader::html::flat
