// The flat HTML loader.
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"

#include <iterator>
#include <new>
#include <vector>

#include "qavo_vodoziv/loader/html/exception/html_load_exception.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_base_handler.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_merger.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"
#include "support/core/errors.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::loader::html::flat {

using namespace detail;
using html::detail::HtmlNode;
using html::detail::HtmlTree;

namespace {

/// The next child the walk visits: element and text nodes, not comments or instructions.
const HtmlNode* selectable(const HtmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE && node->type != XML_TEXT_NODE && node->type != XML_CDATA_SECTION_NODE)
        node = node->next;
    return node;
}

std::string tag_or_unknown(const HtmlNode* node) {
    std::string_view name = node_name(node);
    return name.empty() ? "unknown" : std::string(name);
}

/// LimitError when the elements (the title ones first, then the body's `items`) are more, or
/// would write more bytes, than the page may answer.
void check_output(const FlatItems& items, size_t titles, const PageHead& head) {
    const HtmlLimits& limits = head.limits;
    const size_t elements = titles + items.size();
    if (elements > static_cast<size_t>(limits.max_elements))
        throw_limit(head.page, "the page yields " + std::to_string(elements) + " elements", "max_elements",
                    limits.max_elements);
    const size_t head_bytes = qavo::support::limits::approximate_bytes(head.dump);
    size_t total = 0;
    for (const auto& item : items) {
        total += item.text.size() + head_bytes + 64;
        for (const auto& tag : item.tags_rev) total += tag.size() + 4;
        total += item.approximate_extra_bytes();
        if (total > static_cast<size_t>(limits.max_output_bytes))
            throw_limit(head.page, "the page yields more than " + std::to_string(limits.max_output_bytes) +
                                       " bytes of element text and metadata",
                        "max_output_bytes", limits.max_output_bytes);
    }
}

/// A level of the walk: its node, the next child it visits, and where its elements start.
struct Frame {
    const HtmlNode* node;
    const HtmlNode* next;
    size_t first;  ///< where this level's elements start in the walk's list
};

/// Raises the failure being handled as the walk reports it. A request to stop, a limit and an
/// exhausted memory are no failures of a tag: they go on as they are. Any other failure
/// becomes one HtmlLoadException naming every level from the walk's start down to `failing`
/// (when given), with the failure as its cause.
[[noreturn]] void raise_walk_failure(const std::vector<Frame>& stack, const HtmlNode* failing) {
    qavo::support::rethrow_interruption();
    try {
        throw;
    } catch (const LimitError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
    }
    std::string message;
    for (const auto& frame : stack) message += "Failed to process HTML tag <" + tag_or_unknown(frame.node) + ">: ";
    if (failing) message += "Failed to process HTML tag <" + tag_or_unknown(failing) + ">: ";
    std::string cause;
    try {
        throw;
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
        cause = "unknown error";
    }
    throw exception::HtmlLoadException(message + cause, std::current_exception());
}

}  // namespace

HTMLFlatLoader::HTMLFlatLoader() : HTMLBaseLoader(&HTMLFlatLoader::_load_from_html_string) {}

FlatItems HTMLFlatLoader::extract_html_element(const HtmlTree& page, const HtmlNode* root, const PageHead& head,
                                               WalkBudget& budget, const utils::RemovedComponents* removed_components) {
    // The elements of all open levels lie in one list, each level's after its parent's: a level
    // that only records its tag in its children's chains does so in place, and only the levels
    // that combine their children take them out.
    std::vector<Frame> stack;
    FlatItems items;
    try {
        if (!root) return merge_html_elements(nullptr, {}, head, budget);
        if (is_base_element(root, removed_components))
            return handle_base_element(page, root, head, budget, removed_components);
    } catch (const exception::HtmlLoadException&) {
        throw;
    } catch (...) {
        raise_walk_failure(stack, root);
    }
    stack.push_back({root, selectable(root->children), 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (const HtmlNode* child = frame.next) {
            frame.next = selectable(child->next);
            try {
                if (!is_element(child)) {
                    // Text (the walk selects no other nodes): one element at most, added in place.
                    std::string clean = utils::StringUtils::clean_text(
                        child->content ? std::string_view(child->content, child->length) : std::string_view());
                    if (!clean.empty()) items.push_back(_create_text_dict(std::move(clean)));
                } else if (is_base_element(child, removed_components)) {
                    FlatItems found = handle_base_element(page, child, head, budget, removed_components);
                    for (auto& item : found) items.push_back(std::move(item));
                } else {
                    if (stack.size() >= static_cast<size_t>(head.limits.max_depth))
                        throw_limit(head.page, "the page nests elements deeper than " +
                                                   std::to_string(head.limits.max_depth) + " levels",
                                    "max_depth", head.limits.max_depth);
                    stack.push_back({child, selectable(child->children), items.size()});
                }
            } catch (...) {
                raise_walk_failure(stack, child);
            }
            continue;
        }
        try {
            const std::string_view tag = node_name(frame.node);
            if (passes_children_through(tag)) {
                for (size_t i = frame.first; i < items.size(); ++i) items[i].push_front_tag(tag);
                budget.charge(items.size() - frame.first, 0);
            } else {
                FlatItems contents(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(frame.first)),
                                   std::make_move_iterator(items.end()));
                items.resize(frame.first);
                FlatItems merged = merge_html_elements(frame.node, std::move(contents), head, budget);
                for (auto& item : merged) items.push_back(std::move(item));
            }
        } catch (...) {
            raise_walk_failure(stack, nullptr);
        }
        stack.pop_back();
    }
    return items;
}

std::unique_ptr<FlatPage> HTMLFlatLoader::read_page(const std::string& url, const std::string& html_content,
                                                   const utils::RemovedComponents* removed_components,
                                                   const Value* element_metadata, const HtmlLimits& limits) {
    check_attributes(html_content, url, limits);
    auto page = std::make_unique<FlatPage>(limits);
    page->tree = std::make_unique<HtmlTree>(url, html_content);
    const utils::RemovedComponents defaults;
    if (!removed_components) removed_components = &defaults;
    const PageHead& head = page->head.emplace(utils::extract_html_head(*page->tree, element_metadata), page->limits, url);
    WalkBudget& budget = page->budget.emplace(head);
    for (const auto& title : utils::extract_html_title_tag(head.metadata)) page->titles.push_back(title.to_dict());
    page->items = extract_html_element(*page->tree, page->tree->body(), head, budget, removed_components);
    check_output(page->items, page->titles.size(), head);
    return page;
}

Value HTMLFlatLoader::_load_from_html_string(const std::string& url, const std::string& html_content,
                                             const utils::RemovedComponents* removed_components,
                                             const Value* element_metadata, const HtmlLimits& limits) {
    const std::unique_ptr<FlatPage> page = read_page(url, html_content, removed_components, element_metadata, limits);
    Value out = std::move(page->titles);
    out.get_ref<Value::array_t&>().reserve(out.size() + page->items.size());
    for (auto& item : page->items) out.push_back(item.take_map(*page->head));
    return out;
}

}  // namespace qavo_vodoziv::loader::html::flat
