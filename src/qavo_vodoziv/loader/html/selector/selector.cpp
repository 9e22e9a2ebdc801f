// The HTML selection of the loaders over libxml2's HTML tree and XPath engine.
#include "qavo_vodoziv/loader/html/selector/selector.hpp"

#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "qavo_vodoziv/loader/html/selector/css_to_xpath.hpp"
#include "support/core/errors.hpp"
#include "support/libxml2/libxml2_owners.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::html::selector {

namespace {

/// libxml2's last XPath error for the message; quiet otherwise.
struct XPathErrors {
    // Holds the first error libxml2 reports during one evaluation, with its trailing newlines and
    // spaces removed so it reads cleanly inside the ValueError text.
    std::string message;
    // Installed as the XPath context's error handler with `self` pointing at a local XPathErrors;
    // once a message is stored, later reports are ignored.
    static void on_error(void* self, xmlErrorPtr error) {
        auto* errors = static_cast<XPathErrors*>(self);
        if (error && error->message && errors->message.empty()) {
            errors->message = error->message;
            while (!errors->message.empty() && (errors->message.back() == '\n' || errors->message.back() == ' '))
                errors->message.pop_back();
        }
    }
};

// Joins the content of the attribute's child nodes in order; an attribute with no children gives
// an empty string.
std::string attribute_value(const xmlAttr* a) {
    std::string value;
    for (const xmlNode* c = a->children; c; c = c->next)
        if (c->content) value += reinterpret_cast<const char*>(c->content);
    return value;
}

}  // namespace

// `text_` is declared before `page_`, so it is built first and `page_` parses the stored copy;
// swapping the two members would hand `page_` a string not yet constructed.
SelectorDocument::SelectorDocument(std::string url, std::string_view html) : text_(html), page_(std::move(url), text_) {}

const detail::HtmlTree& SelectorDocument::tree() const {
    // call_once builds the compact tree only once, even when several threads ask at the same time,
    // and fills `tree_elements_` in document order in the same step.
    std::call_once(tree_once_, [&] {
        tree_ = std::make_unique<detail::HtmlTree>(page_.url(), std::string_view(text_));
        for (const detail::HtmlNode* top = tree_->first_child(); top; top = top->next)
            walk_nodes(top, [&](const detail::HtmlNode* n) {
                if (n->type == XML_ELEMENT_NODE) tree_elements_.push_back(n);
                return false;
            });
    });
    return *tree_;
}

const detail::HtmlNode* SelectorDocument::tree_node(const xmlNode* element) const {
    // Non-elements and elements of another document get nullptr before any tree is built.
    if (!is_element(element) || element->doc != doc()) return nullptr;
    // Makes sure `tree_elements_` is filled before it is indexed below.
    tree();
    // Both trees have the same shape: the element's place among the page's elements in
    // document order finds it.
    size_t index = 0;
    const detail::HtmlNode* found = nullptr;
    // The outer loop stops as soon as a match is found; `index` counts only elements, so the third
    // element in document order maps to `tree_elements_[2]`.
    for (xmlNode* top = doc()->children; top && !found; top = top->next)
        walk_nodes(top, [&](xmlNode* n) {
            if (n->type != XML_ELEMENT_NODE) return false;
            if (n == element) {
                // The tag names must agree at that position; if the two parses disagree there, the
                // result stays nullptr rather than pointing at a different element.
                if (index < tree_elements_.size() && detail::node_name(tree_elements_[index]) == html::node_name(n))
                    found = tree_elements_[index];
                // Returning true ends the walk once the element is reached, whether or not the
                // names matched.
                return true;
            }
            ++index;
            return false;
        });
    return found;
}

Selector::Selector(std::string_view html, std::string url) {
    auto document = std::make_shared<SelectorDocument>(std::move(url), html);
    // A page with no element (for example an empty text) has no root, and the constructor throws.
    node_ = xmlDocGetRootElement(document->doc());
    document_ = std::move(document);
    if (!node_) throw qavo::support::ValueError("The HTML text holds no element");
}

Selector::Selector(std::shared_ptr<const SelectorDocument> document, xmlNode* node)
    : document_(std::move(document)), node_(node) {}

Selector::Selector(std::shared_ptr<const SelectorDocument> document, Kind kind, std::string value)
    : document_(std::move(document)), kind_(kind), value_(std::move(value)) {}

SelectorList Selector::css(const std::string& query) const {
    // Texts, attribute values and other values hold no node, so they answer no query.
    if (kind_ != Kind::Node) return {};
    return xpath(css_to_xpath(query));
}

SelectorList Selector::xpath(const std::string& query) const {
    if (kind_ != Kind::Node || !node_) return {};
    // The page's lock is held for the whole evaluation, which serialises queries on one parsed
    // page across threads.
    std::lock_guard<std::mutex> guard(document_->lock());
    XPathErrors errors;
    qavo::support::libxml2::XPathContextPtr context(xmlXPathNewContext(document_->doc()));
    if (!context) throw std::bad_alloc();
    context->error = &XPathErrors::on_error;
    context->userData = &errors;
    // Makes relative expressions start at this node, which is what CSS matching "at or below"
    // relies on.
    context->node = node_;
    qavo::support::libxml2::XPathObjectPtr result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(query.c_str()), context.get()));
    // A null result means evaluation failed; the first libxml2 message is used, or "Invalid
    // expression" when none was reported.
    if (!result)
        throw qavo::support::ValueError("XPath error: " + (errors.message.empty() ? std::string("Invalid expression") : errors.message) +
                                        " in " + query);
    SelectorList out;
    switch (result->type) {
        case XPATH_NODESET:
            // An empty node set may come back with no node set at all, and then yields an empty
            // list.
            if (!result->nodesetval) break;
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                xmlNode* n = result->nodesetval->nodeTab[i];
                if (!n) continue;
                switch (n->type) {
                    case XML_ELEMENT_NODE:
                    case XML_COMMENT_NODE:
                    // Comments and processing instructions stay nodes, so `get()` returns their
                    // markup.
                    case XML_PI_NODE: out.emplace_back(document_, n); break;
                    case XML_TEXT_NODE:
                    case XML_CDATA_SECTION_NODE:
                        // Text and CDATA nodes become Text selectors holding a copy of their
                        // content.
                        out.emplace_back(document_, Kind::Text, n->content ? reinterpret_cast<const char*>(n->content) : "");
                        break;
                    case XML_ATTRIBUTE_NODE:
                        // An attribute node becomes its value alone, not `name="value"`.
                        out.emplace_back(document_, Kind::Attribute, attribute_value(reinterpret_cast<const xmlAttr*>(n)));
                        break;
                    default: break;  // the document node and namespaces select nothing
                }
            }
            break;
        case XPATH_STRING:
            out.emplace_back(document_, Kind::Value, result->stringval ? reinterpret_cast<const char*>(result->stringval) : "");
            break;
        case XPATH_NUMBER:
            // A number result such as count() is turned into text by repr_float.
            out.emplace_back(document_, Kind::Value, qavo::support::pyfmt::repr_float(result->floatval));
            break;
        // A boolean result becomes "1" or "0".
        case XPATH_BOOLEAN: out.emplace_back(document_, Kind::Value, result->boolval ? "1" : "0"); break;
        default: break;
    }
    return out;
}

std::string Selector::get() const {
    if (kind_ != Kind::Node) return value_;
    // Serialisation reads the shared tree, so it takes the same lock as queries.
    std::lock_guard<std::mutex> guard(document_->lock());
    return outer_html(document_->doc(), node_);
}

std::vector<std::pair<std::string, std::string>> Selector::attrib() const {
    std::vector<std::pair<std::string, std::string>> out;
    if (kind_ != Kind::Node || !is_element(node_)) return out;
    for (const xmlAttr* a = node_->properties; a; a = a->next)
        if (a->name) out.emplace_back(reinterpret_cast<const char*>(a->name), attribute_value(a));
    return out;
}

std::optional<std::string> Selector::tag_name() const {
    if (kind_ != Kind::Node || !is_element(node_)) return std::nullopt;
    return std::string(html::node_name(node_));
}

SelectorList SelectorList::css(const std::string& query) const {
    SelectorList out;
    // Results are appended selector by selector with no duplicates removed, so overlapping matches
    // (a node found from two nested selectors) appear more than once.
    for (const auto& s : *this)
        for (auto& found : s.css(query)) out.push_back(std::move(found));
    return out;
}

SelectorList SelectorList::xpath(const std::string& query) const {
    SelectorList out;
    for (const auto& s : *this)
        for (auto& found : s.xpath(query)) out.push_back(std::move(found));
    return out;
}

std::optional<std::string> SelectorList::get() const {
    if (empty()) return std::nullopt;
    // Only the first selector's value is given; an empty list gives none rather than an empty
    // string.
    return front().get();
}

std::vector<std::string> SelectorList::getall() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (const auto& s : *this) out.push_back(s.get());
    return out;
}

std::vector<std::pair<std::string, std::string>> SelectorList::attrib() const {
    if (empty()) return {};
    return front().attrib();
}

}  // namespace qavo_vodoziv::loader::html::selector
