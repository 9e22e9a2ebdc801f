// The HTML selection of the loaders: a node of a parsed page (libxml2's HTML tree) and the
// queries asked of it, CSS and XPath, with the markup, texts and attributes they select.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "qavo_vodoziv/loader/html/detail/html_tree.hpp"
#include "qavo_vodoziv/loader/html/html_page.hpp"

namespace qavo_vodoziv::loader::html::selector {

class SelectorList;

/// A parsed page that the selections made from it share. Queries on one page take its lock:
/// the page may be asked from several threads.
class SelectorDocument {
public:
    SelectorDocument(std::string url, std::string_view html);
    SelectorDocument(const SelectorDocument&) = delete;
    SelectorDocument& operator=(const SelectorDocument&) = delete;

    const HtmlPage& page() const { return page_; }
    xmlDoc* doc() const { return page_.doc(); }
    const std::string& url() const { return page_.url(); }
    std::mutex& lock() const { return lock_; }

    /// The same page as the flat walk's compact tree (parsed on the first call), and the node of
    /// it that stands where `element` stands in the page (nullptr for a node that is no element
    /// of this page).
    const detail::HtmlTree& tree() const;
    const detail::HtmlNode* tree_node(const xmlNode* element) const;

private:
    std::string text_;  ///< the text the page was parsed from, for the compact tree
    HtmlPage page_;
    mutable std::mutex lock_;
    mutable std::once_flag tree_once_;
    mutable std::unique_ptr<detail::HtmlTree> tree_;
    mutable std::vector<const detail::HtmlNode*> tree_elements_;
};

/// One selected node, or one value a query answered: an element (or a comment), a text node's
/// text, an attribute's value, or the text of a string, number or boolean result.
class Selector {
public:
    enum class Kind { Node, Text, Attribute, Value };

    /// The root element of the page `html` (parsed as the loaders parse pages); `url` is the
    /// address the page reports.
    explicit Selector(std::string_view html, std::string url = {});
    /// `node` of `document` (an element or comment of it).
    Selector(std::shared_ptr<const SelectorDocument> document, xmlNode* node);
    /// A text, attribute value or other value selected from `document`.
    Selector(std::shared_ptr<const SelectorDocument> document, Kind kind, std::string value);

    /// The matches of a CSS selector group at or below this node (ValueError for a selector
    /// that cannot be read); nothing for a selector that holds no node.
    SelectorList css(const std::string& query) const;
    /// The results of an XPath 1.0 expression with this node as context (ValueError for one
    /// that cannot be evaluated); nothing for a selector that holds no node.
    SelectorList xpath(const std::string& query) const;
    /// The node's markup (start tag, content, end tag, without the text after it), or the text
    /// or value held.
    std::string get() const;
    std::vector<std::string> getall() const { return {get()}; }
    /// The element's attributes in document order (none for anything else).
    std::vector<std::pair<std::string, std::string>> attrib() const;
    /// The element's tag name; none for anything but an element.
    std::optional<std::string> tag_name() const;

    Kind kind() const { return kind_; }
    /// The node held (nullptr for a text or value).
    xmlNode* node() const { return node_; }
    const std::shared_ptr<const SelectorDocument>& document() const { return document_; }

private:
    std::shared_ptr<const SelectorDocument> document_;
    xmlNode* node_ = nullptr;
    Kind kind_ = Kind::Node;
    std::string value_;
};

/// The selectors a query answered, in document order; a list stands for its first selector
/// where one value is asked.
class SelectorList : public std::vector<Selector> {
public:
    using std::vector<Selector>::vector;

    /// The matches of each selector in turn, joined.
    SelectorList css(const std::string& query) const;
    SelectorList xpath(const std::string& query) const;
    /// The first selector's `get()`, none for an empty list.
    std::optional<std::string> get() const;
    std::vector<std::string> getall() const;
    /// The first selector's attributes (none for an empty list).
    std::vector<std::pair<std::string, std::string>> attrib() const;
};

}  // namespace qavo_vodoziv::loader::html::selector
