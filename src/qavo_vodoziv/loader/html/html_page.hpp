// A parsed HTML page (libxml2's HTML parser, the parser beneath lxml) with the few node
// operations and selections the HTML loaders use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "support/libxml2/libxml2_owners.hpp"

namespace qavo_vodoziv::loader::html {

/// The page an HTML loader parses: the text as UTF-8 (a charset the page declares has no
/// effect), lenient parsing, lower-case names, implied html and body elements, no implied
/// tbody, white-space text kept. `url` is the address the page reports as its source.
class HtmlPage {
public:
    HtmlPage(std::string url, std::string_view html);
    /// Text that `prepare_page_text` has already answered, parsed as it stands.
    struct PreparedText {
        std::string_view text;
    };
    HtmlPage(std::string url, PreparedText prepared);
    HtmlPage(const HtmlPage&) = delete;
    HtmlPage& operator=(const HtmlPage&) = delete;

    const std::string& url() const { return url_; }
    xmlDoc* doc() const { return doc_.get(); }

    /// The first "body" element in document order (CSS "body"), or nullptr.
    xmlNode* body() const;
    /// Every "meta" element directly inside a "head" element, in document order ("head > meta").
    std::vector<xmlNode*> head_meta() const;
    /// The first text node directly inside any "title" element ("title::text"), if any.
    std::optional<std::string> first_title_text() const;

private:
    void parse(std::string_view text);

    std::string url_;
    qavo::support::libxml2::DocPtr doc_;
};

/// The options every page is parsed with: lenient, offline, quiet, the text's own charset
/// declarations ignored, no bound on depth or text size (the loaders bound them).
inline constexpr int kPageParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT |
                                         HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC |
                                         XML_PARSE_HUGE;

/// The text the parser reads of a page: surrounding white space (Python's) and NUL characters
/// dropped, "<html/>" for an empty page. A view of `html`, or of `copy` when NULs were dropped.
std::string_view prepare_page_text(std::string_view html, std::string& copy);

/// Element nodes answer their tag name, every other node an empty view.
std::string_view node_name(const xmlNode* node);
/// True for an element node.
inline bool is_element(const xmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }
/// True for a text node (CDATA included).
inline bool is_text(const xmlNode* node) {
    return node && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}
/// The attribute's value as the parser gives it; nullopt when absent.
std::optional<std::string> attribute(const xmlNode* node, std::string_view name);
/// A text node's text.
std::string node_text(const xmlNode* node);
/// An element's outer markup as HTML (start tag, content, end tag, without following text).
std::string outer_html(xmlDoc* doc, xmlNode* node);

// The selections below read libxml2's nodes and the compact tree's (detail/html_tree.hpp) alike.

/// Calls `fn` on every node under `root` (itself included) in document order, without
/// recursion; stops when `fn` answers true.
template <class Node, class Fn>
void walk_nodes(Node* root, Fn&& fn) {
    Node* node = root;
    while (node) {
        if (fn(node)) return;
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        while (node && node != root && !node->next) node = node->parent;
        if (!node || node == root) return;
        node = node->next;
    }
}

/// The first "body" element under `root` in document order (CSS "body"), or nullptr.
template <class Node>
Node* first_body(Node* root) {
    Node* found = nullptr;
    walk_nodes(root, [&](Node* n) {
        if (n->type == XML_ELEMENT_NODE && node_name(n) == "body") {
            found = n;
            return true;
        }
        return false;
    });
    return found;
}

/// Every "meta" element directly inside a "head" element under `root`, in document order
/// ("head > meta").
template <class Node>
std::vector<Node*> head_meta_of(Node* root) {
    std::vector<Node*> out;
    walk_nodes(root, [&](Node* n) {
        if (n->type == XML_ELEMENT_NODE && node_name(n) == "head")
            for (Node* c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && node_name(c) == "meta") out.push_back(c);
        return false;
    });
    return out;
}

/// The first text node directly inside any "title" element under `root` ("title::text").
template <class Node>
std::optional<std::string> first_title_text_of(Node* root) {
    std::optional<std::string> found;
    walk_nodes(root, [&](Node* n) {
        if (n->type == XML_ELEMENT_NODE && node_name(n) == "title")
            for (Node* c = n->children; c; c = c->next)
                if (is_text(c)) {
                    found = node_text(c);
                    return true;
                }
        return false;
    });
    return found;
}

}  // namespace qavo_vodoziv::loader::html
