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

namespace qavo_vodoziv::loader::html {

/// The page an HTML loader parses: the text as UTF-8 (a charset the page declares has no
/// effect), lenient parsing, lower-case names, implied html and body elements, no implied
/// tbody, white-space text kept. `url` is the address the page reports as its source.
class HtmlPage {
public:
    HtmlPage(std::string url, std::string_view html);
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
    struct DocFree {
        void operator()(xmlDoc* d) const;
    };
    std::string url_;
    std::unique_ptr<xmlDoc, DocFree> doc_;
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

}  // namespace qavo_vodoziv::loader::html
