// A parsed HTML page as a compact read-only tree: libxml2's HTML parser (the parser beneath
// lxml) reports the page through its SAX interface, and the nodes are laid out in a few large
// blocks instead of one allocation per node, attribute and string. The tree has the shape of
// the parser's own document tree (implied and auto-closed elements, merged text, comments and
// instructions in place); the flat loader reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <libxml/tree.h>

#include "qavo_vodoziv/loader/html/html_page.hpp"

namespace qavo_vodoziv::loader::html::detail {

/// An attribute as the parser gives it: a value-less attribute has no value (it reads as "").
struct HtmlAttr {
    const char* name;
    const char* value;  ///< nullptr when the attribute has no value
    uint32_t value_length;
    uint32_t name_length;
};

/// A node of an HtmlTree, with the fields of libxml2's node that the readers use.
struct HtmlNode {
    xmlElementType type;
    uint32_t name_length;     ///< bytes of `name`
    const char* name;         ///< an element's tag name (NUL-terminated), else nullptr
    HtmlNode* parent;
    HtmlNode* children;
    HtmlNode* last;
    HtmlNode* next;
    const char* content;      ///< text, CDATA and comment content (NUL-terminated)
    uint32_t length;          ///< bytes of `content`
    uint32_t attribute_count;
    HtmlAttr* properties;     ///< `attribute_count` attributes in document order
};

/// The page an HTML loader parses, read exactly as HtmlPage reads it (the text as UTF-8,
/// lenient, lower-case names, implied html and body, no implied tbody, white-space text kept).
class HtmlTree {
public:
    /// Parses `html`; the parser reads a copy of its text.
    HtmlTree(std::string url, std::string_view html);
    /// Parses `html`; the parser reads its text in place where the text needs no change
    /// (the text is read only while the tree is built).
    HtmlTree(std::string url, const std::string& html);
    HtmlTree(std::string url, const char* html);
    ~HtmlTree();
    HtmlTree(const HtmlTree&) = delete;
    HtmlTree& operator=(const HtmlTree&) = delete;

    const std::string& url() const { return url_; }
    /// The document's first child (a document type, comment, instruction or element).
    const HtmlNode* first_child() const { return doc_.children; }
    /// The first element child of the document.
    const HtmlNode* root() const;

    /// The first "body" element in document order under the root, or nullptr.
    const HtmlNode* body() const;
    /// Every "meta" element directly inside a "head" element under the root, in document order.
    std::vector<const HtmlNode*> head_meta() const;
    /// The first text node directly inside any "title" element under the root, if any.
    std::optional<std::string> first_title_text() const;

    /// The same element in libxml2's own document tree of the page, parsed on the first call
    /// (for the SVG serialiser, which needs libxml2's nodes). Only a page holding an "svg"
    /// element keeps its text for this; RuntimeError for any other page, and when the node has
    /// no counterpart.
    xmlNode* libxml2_node(const HtmlNode* node) const;
    /// libxml2's own document of the page (parsed on the first call), as `libxml2_node`.
    xmlDoc* libxml2_doc() const;

    struct Builder;

private:
    /// Builds the tree; `nul_after` tells that a NUL follows `html` in memory.
    void parse(std::string_view html, bool nul_after);

    std::string url_;
    std::string text_;  ///< the text the parser read, kept when the page holds an SVG drawing
    bool kept_text_ = false;
    HtmlNode doc_{};
    struct Storage;
    std::unique_ptr<Storage> storage_;
    mutable std::unique_ptr<HtmlPage> page_;
    mutable std::unordered_map<const HtmlNode*, size_t> element_index_;
    mutable std::vector<xmlNode*> page_elements_;
};

/// Element nodes answer their tag name, every other node an empty view.
inline std::string_view node_name(const HtmlNode* node) {
    if (!node || node->type != XML_ELEMENT_NODE || !node->name) return {};
    return {node->name, node->name_length};
}
inline bool is_element(const HtmlNode* node) { return node && node->type == XML_ELEMENT_NODE; }
inline bool is_text(const HtmlNode* node) {
    return node && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}
/// The attribute's value as the parser gives it ("" for one without a value); nullptr when absent.
const HtmlAttr* find_attribute(const HtmlNode* node, std::string_view name);
/// The attribute's value; nullopt when absent.
std::optional<std::string> attribute(const HtmlNode* node, std::string_view name);
/// A text node's text.
inline std::string_view node_text_view(const HtmlNode* node) {
    if (!node || !node->content) return {};
    return {node->content, node->length};
}
inline std::string node_text(const HtmlNode* node) { return std::string(node_text_view(node)); }

}  // namespace qavo_vodoziv::loader::html::detail
