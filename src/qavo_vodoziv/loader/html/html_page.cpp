// A parsed HTML page over libxml2's HTML parser.
#include "qavo_vodoziv/loader/html/html_page.hpp"

#include <cstring>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::loader::html {

namespace {

// Runs xmlInitParser from the function-local static in `parse`, so libxml2's global parser state
// is set up once, before the first page is read; C++ makes that static's construction happen only
// once even across threads.
struct ParserInit {
    ParserInit() { xmlInitParser(); }
};

}  // namespace

std::string_view prepare_page_text(std::string_view html, std::string& copy) {
    // As the selector library does: surrounding white space (Python's) and NUL characters are
    // dropped, and an empty page parses as "<html/>". The text is copied only when it holds a NUL.
    std::string_view text = html;
    text.remove_prefix(qavo::support::text::leading_space(text));
    text.remove_suffix(qavo::support::text::trailing_space(text));
    // The NUL scan runs over the trimmed view only. For "  <p>a\0b</p>\n" the view becomes
    // "<p>a\0b</p>", then `copy` becomes "<p>ab</p>" and the view points into `copy`, so the
    // caller must keep `copy` alive for as long as it uses the view.
    if (std::memchr(text.data(), '\0', text.size())) {
        copy.clear();
        copy.reserve(text.size());
        for (char c : text)
            if (c != '\0') copy += c;
        text = copy;
    }
    // White space alone, or NULs alone, end here too; the literal has static storage, so the view
    // stays valid without `copy`.
    if (text.empty()) text = "<html/>";
    return text;
}

HtmlPage::HtmlPage(std::string url, std::string_view html) : url_(std::move(url)) {
    std::string copy;
    const std::string_view text = prepare_page_text(html, copy);
    parse(text);
}

// The text is parsed as given, with no trimming or NUL removal.
HtmlPage::HtmlPage(std::string url, PreparedText prepared) : url_(std::move(url)) { parse(prepared.text); }

void HtmlPage::parse(std::string_view text) {
    static ParserInit init;
    // htmlReadMemory takes its length as an int, so longer text is refused before the cast could
    // wrap.
    if (text.size() > static_cast<size_t>(INT32_MAX)) throw qavo::support::ValueError("The HTML text is too large to parse");
    // `doc_` owns the tree from here; `url_` becomes the document's URL, and the text is read as
    // UTF-8.
    doc_.reset(htmlReadMemory(text.data(), static_cast<int>(text.size()), url_.c_str(), "UTF-8", kPageParseOptions));
    if (!doc_) throw qavo::support::ValueError("The HTML text could not be parsed");
}

xmlNode* HtmlPage::body() const { return first_body(xmlDocGetRootElement(doc_.get())); }

std::vector<xmlNode*> HtmlPage::head_meta() const { return head_meta_of(xmlDocGetRootElement(doc_.get())); }

std::optional<std::string> HtmlPage::first_title_text() const {
    return first_title_text_of(xmlDocGetRootElement(doc_.get()));
}

std::string_view node_name(const xmlNode* node) {
    if (!node || node->type != XML_ELEMENT_NODE || !node->name) return {};
    return reinterpret_cast<const char*>(node->name);
}

std::optional<std::string> attribute(const xmlNode* node, std::string_view name) {
    if (!is_element(node)) return std::nullopt;
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        // The name must match exactly; the value joins the content of every child of the attribute
        // node.
        if (!a->name || name != reinterpret_cast<const char*>(a->name)) continue;
        std::string value;
        for (const xmlNode* c = a->children; c; c = c->next)
            if (c->content) value += reinterpret_cast<const char*>(c->content);
        return value;
    }
    return std::nullopt;
}

std::string node_text(const xmlNode* node) {
    // Any node whose content is null, element nodes included, answers an empty string.
    if (!node || !node->content) return {};
    return reinterpret_cast<const char*>(node->content);
}

std::string outer_html(xmlDoc* doc, xmlNode* node) {
    qavo::support::libxml2::BufferPtr buf(xmlBufferCreate());
    if (!buf) throw qavo::support::RuntimeError("out of memory while writing HTML markup");
    xmlOutputBuffer* out = xmlOutputBufferCreateBuffer(buf.get(), nullptr);
    if (!out) throw qavo::support::RuntimeError("out of memory while writing HTML markup");
    htmlNodeDumpFormatOutput(out, doc, node, "UTF-8", 0);
    xmlOutputBufferClose(out);
    // The output buffer is closed first so that its content is flushed into `buf`; the length is
    // passed so that the copy does not stop at an embedded NUL.
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())), xmlBufferLength(buf.get()));
}

}  // namespace qavo_vodoziv::loader::html
