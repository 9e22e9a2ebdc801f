// The nested tree walk and its tag handlers.
#include "qavo_vodoziv/loader/html/nested/html_nested_base_handler.hpp"

#include <vector>

#include "qavo_vodoziv/loader/html/exception/html_load_exception.hpp"
#include "qavo_vodoziv/loader/html/html_page.hpp"
#include "qavo_vodoziv/loader/html/nested/dictionary_utils.hpp"
#include "qavo_vodoziv/loader/html/nested/table_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/core/errors.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::loader::html::nested {

namespace ContentDataKeys = qavo_vodoziv::utils::html_constants::ContentDataKeys;
namespace HTMLTags = qavo_vodoziv::utils::html_constants::HTMLTags;
using utils::RemovedComponents;
using utils::StringUtils;

namespace {

// The tags that `handle_tag` turns into one node each instead of being walked into; each tag added
// here needs a branch there, or the walk raises TypeError.
const std::vector<std::string>& base_tags() {
    static const std::vector<std::string> kTags = {"table", "br", "img", "input", "svg", "audio", "video", "iframe", "embed"};
    return kTags;
}

bool is_base_tag(std::string_view tag) {
    for (const auto& t : base_tags())
        if (t == tag) return true;
    return false;
}

// An absent attribute becomes a null Value, which `add_or_skip_value` skips but a plain assignment
// stores as null.
Value optional_value(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }

/// The children the walk visits: text nodes and elements, in document order.
xmlNode* selectable(xmlNode* node) {
    while (node && !is_element(node) && !is_text(node)) node = node->next;
    return node;
}

Value handle_media(const xmlNode* node) {
    Value out = Value::object();
    out[ContentDataKeys::TAG] = std::string(node_name(node));
    DictionaryUtils::add_or_skip_value(out, ContentDataKeys::SRC, optional_value(attribute(node, "src")));
    // Fallback when the element has no src attribute, e.g. <video><source src="a.mp4"
    // type="video/mp4"></video> gives "a.mp4"; a first child with an empty or missing type gives
    // no src.
    if (!out.contains(ContentDataKeys::SRC)) {
        // Only the first child element is asked, whatever its tag; it needs a src and a type.
        xmlNode* first = node->children;
        while (first && !is_element(first)) first = first->next;
        if (first) {
            auto src = attribute(first, "src");
            if (src && !src->empty()) {
                auto type = attribute(first, "type");
                if (type && !type->empty()) out[ContentDataKeys::SRC] = *src;
            }
        }
    }
    return out;
}

/// The node of a base tag without "class", or null when the element yields none.
Value handle_tag(xmlDoc* doc, xmlNode* node, std::string_view tag, const HtmlLimits& limits, const std::string& page) {
    Value out = Value::object();
    if (tag == "br") {
        out[ContentDataKeys::TAG] = HTMLTags::BR;
        out[ContentDataKeys::CONTENT] = "\n";
    } else if (tag == "table") {
        out[ContentDataKeys::TAG] = HTMLTags::TABLE;
        out[ContentDataKeys::CONTENT] = Value::array({TableUtils(doc, node, limits, page).get_table()});
    } else if (tag == "img") {
        out[ContentDataKeys::TAG] = HTMLTags::IMG;
        DictionaryUtils::add_or_skip_value(out, ContentDataKeys::ALT, optional_value(attribute(node, "alt")));
        auto src = attribute(node, "src");
        // Without a non-empty src the img yields no node at all, its alt dropped with it.
        if (!src || src->empty()) return Value();
        out[ContentDataKeys::SRC] = *src;
    } else if (tag == "audio" || tag == "video") {
        out = handle_media(node);
    } else if (tag == "iframe" || tag == "embed") {
        out[ContentDataKeys::TAG] = std::string(tag);
        DictionaryUtils::add_or_skip_value(out, ContentDataKeys::SRC, optional_value(attribute(node, "src")));
    } else if (tag == "input") {
        auto placeholder = attribute(node, "placeholder");
        // A non-empty placeholder wins; otherwise value is taken even when empty, so
        // placeholder="" value="" gives the text "", and neither attribute gives no node.
        std::optional<std::string> text = placeholder && !placeholder->empty() ? placeholder : attribute(node, "value");
        if (!text) return Value();
        out[ContentDataKeys::TAG] = HTMLTags::INPUT;
        out[ContentDataKeys::CONTENT] = Value::array({create_text_dict(*text)});
    } else if (tag == "svg") {
        out[ContentDataKeys::TAG] = HTMLTags::SVG;
        // The svg's content is its whole serialized markup, passed through clean_text.
        out[ContentDataKeys::CONTENT] = StringUtils::clean_text(outer_html(doc, node));
    } else {
        throw qavo::support::TypeError("no handler for the tag '" + std::string(tag) + "'");
    }
    return out;
}

std::string failure_text() {
    // Must be called inside a catch handler, as the bare throw rethrows the exception being
    // handled. Interruptions, LimitError and bad_alloc go on unchanged; any other error becomes
    // its message.
    qavo::support::rethrow_interruption();
    try {
        throw;
    } catch (const LimitError&) {
        throw;  // errors of the page, not of an element: raised as they are
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

Value create_text_dict(const std::string& message) {
    Value out = Value::object();
    out[ContentDataKeys::TAG] = HTMLTags::TEXT;
    out[ContentDataKeys::CONTENT] = message;
    return out;
}

bool is_base_element(const xmlNode* node, const RemovedComponents* removed_components) {
    // Null and non-element nodes count as base, so the walk hands text to `handle_base_element`
    // and never descends into them.
    if (!node || !is_element(node)) return true;
    try {
        const std::string tag(node_name(node));
        if (RemovedComponents::is_removed_component(tag, attribute(node, "class"), removed_components)) return true;
        return is_base_tag(tag);
    } catch (...) {
        qavo::support::rethrow_interruption();
        qavo::support::rethrow_if_out_of_memory();
        return true;
    }
}

Value handle_base_element(xmlDoc* doc, xmlNode* node, const RemovedComponents* removed_components,
                          const HtmlLimits& limits, const std::string& page) {
    Value out = Value::array();
    if (!node) return out;
    if (!is_element(node)) {
        if (!is_text(node)) return out;
        std::string text = StringUtils::clean_text(node_text(node));
        if (!text.empty()) out.push_back(create_text_dict(text));
        return out;
    }
    const std::string tag(node_name(node));
    const auto class_ = attribute(node, "class");
    // A removed component yields nothing, which drops the element with all it contains.
    if (RemovedComponents::is_removed_component(tag, class_, removed_components)) return out;
    Value item = handle_tag(doc, node, tag, limits, page);
    if (item.is_null()) return out;
    // Set after `handle_tag`, so every base node carries "class", null when the attribute is
    // absent.
    item[ContentDataKeys::CLASS] = optional_value(class_);
    out.push_back(std::move(item));
    return out;
}

Value get_element(const xmlNode* node) {
    const auto class_ = attribute(node, "class");
    const std::string tag(node_name(node));
    Value out = Value::object();
    out[ContentDataKeys::TAG] = tag;
    // Only anchors carry an href, and only when the attribute is present.
    if (tag == HTMLTags::A)
        DictionaryUtils::add_or_skip_value(out, ContentDataKeys::HREF, optional_value(attribute(node, "href")));
    out[ContentDataKeys::CLASS] = optional_value(class_);
    return out;
}

Value get_element_content(xmlDoc* doc, xmlNode* root, const RemovedComponents* removed_components,
                          const HtmlLimits& limits, const std::string& page) {
    static const std::string kPrefix = "Failed to get element content: ";
    // A null root answers one empty node whose tag and class are null.
    if (!root) {
        Value body = Value::object();
        body[ContentDataKeys::TAG] = Value();
        body[ContentDataKeys::CLASS] = Value();
        body[ContentDataKeys::CONTENT] = Value::array();
        return Value::array({std::move(body)});
    }
    // An explicit stack replaces recursion, so the native stack stays flat however deep the page.
    // A frame holds the next child to visit, the element's map without its content, and the
    // content gathered so far.
    struct Frame {
        xmlNode* next;
        Value node;
        Value content;
    };
    std::vector<Frame> stack;
    // `levels` is the number of levels from the start down to the failing node.
    auto fail = [&](size_t levels) {
        const std::string cause = failure_text();
        std::string message;
        for (size_t i = 0; i < levels; ++i) message += kPrefix;
        throw exception::HtmlLoadException(message + cause, std::current_exception());
    };
    // What the tree holds so far: its nodes, and about the bytes they write.
    long long nodes = 0;
    size_t bytes = 0;
    // Every node added is counted as it is added, base items and elements alike, and the load
    // stops at the first node past either limit; bytes are an estimate from approximate_bytes.
    auto count = [&](const Value& added) {
        nodes += 1;
        bytes += qavo::support::limits::approximate_bytes(added);
        if (nodes > limits.max_elements)
            throw_limit(page, "the page yields more than " + std::to_string(limits.max_elements) + " nodes",
                        "max_elements", limits.max_elements);
        if (bytes > static_cast<size_t>(limits.max_output_bytes))
            throw_limit(page, "the page yields more than " + std::to_string(limits.max_output_bytes) + " bytes of nodes",
                        "max_output_bytes", limits.max_output_bytes);
    };
    try {
        // A root that is itself base answers its items directly, uncounted.
        if (is_base_element(root, removed_components)) return handle_base_element(doc, root, removed_components, limits, page);
        stack.push_back({selectable(root->children), get_element(root), Value::array()});
    } catch (...) {
        fail(1);
    }
    Value result = Value::array();
    while (!stack.empty()) {
        // `frame` is not used after a push, as the push may move the stack's storage.
        Frame& frame = stack.back();
        if (xmlNode* child = frame.next) {
            // The cursor moves on before the child is handled, so each child is visited once.
            frame.next = selectable(child->next);
            try {
                if (is_base_element(child, removed_components)) {
                    for (auto& item : handle_base_element(doc, child, removed_components, limits, page)) {
                        count(item);
                        frame.content.push_back(std::move(item));
                    }
                } else {
                    // Keeps at most max_depth frames open: with max_depth 2, the root and one
                    // nested element fit, and a third nested element raises.
                    if (stack.size() >= static_cast<size_t>(limits.max_depth))
                        throw_limit(page, "the page nests elements deeper than " + std::to_string(limits.max_depth) +
                                              " levels",
                                    "max_depth", limits.max_depth);
                    Value element = get_element(child);
                    count(element);
                    stack.push_back({selectable(child->children), std::move(element), Value::array()});
                }
            } catch (...) {
                fail(stack.size() + 1);
            }
            continue;
        }
        // All children visited: the content is attached, and the finished node goes to its
        // parent's content, or to the result once the stack is empty.
        Value node = std::move(frame.node);
        node[ContentDataKeys::CONTENT] = std::move(frame.content);
        stack.pop_back();
        if (stack.empty()) {
            result.push_back(std::move(node));
        } else {
            stack.back().content.push_back(std::move(node));
        }
    }
    // Holds exactly one node, the root's.
    return result;
}

}  // namespace qavo_vodoziv::loader::html::nested
