// A parsed HTML page over libxml2's HTML parser.
#include "qavo_vodoziv/loader/html/html_page.hpp"

#include <cstring>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>

#include "support/errors.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::loader::html {

namespace {

struct ParserInit {
    ParserInit() { xmlInitParser(); }
};

/// Calls `fn` on every node of the document in document order, without recursion; stops
/// when `fn` answers true.
template <class Fn>
void walk(xmlNode* root, Fn&& fn) {
    xmlNode* node = root;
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

struct BufferFree {
    void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};

}  // namespace

void HtmlPage::DocFree::operator()(xmlDoc* d) const { xmlFreeDoc(d); }

HtmlPage::HtmlPage(std::string url, std::string_view html) : url_(std::move(url)) {
    static ParserInit init;
    // As the selector library does: surrounding white space and NUL characters are dropped,
    // and an empty page parses as "<html/>".
    std::string text = qavo::support::text::strip(html);
    if (text.find('\0') != std::string::npos) {
        std::string clean;
        clean.reserve(text.size());
        for (char c : text)
            if (c != '\0') clean += c;
        text = std::move(clean);
    }
    if (text.empty()) text = "<html/>";
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_NOERROR |
                        HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC | XML_PARSE_HUGE;
    if (text.size() > static_cast<size_t>(INT32_MAX)) throw qavo::support::ValueError("The HTML text is too large to parse");
    doc_.reset(htmlReadMemory(text.data(), static_cast<int>(text.size()), url_.c_str(), "UTF-8", options));
    if (!doc_) throw qavo::support::ValueError("The HTML text could not be parsed");
}

xmlNode* HtmlPage::body() const {
    xmlNode* found = nullptr;
    walk(xmlDocGetRootElement(doc_.get()), [&](xmlNode* n) {
        if (n->type == XML_ELEMENT_NODE && node_name(n) == "body") {
            found = n;
            return true;
        }
        return false;
    });
    return found;
}

std::vector<xmlNode*> HtmlPage::head_meta() const {
    std::vector<xmlNode*> out;
    walk(xmlDocGetRootElement(doc_.get()), [&](xmlNode* n) {
        if (n->type == XML_ELEMENT_NODE && node_name(n) == "head")
            for (xmlNode* c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && node_name(c) == "meta") out.push_back(c);
        return false;
    });
    return out;
}

std::optional<std::string> HtmlPage::first_title_text() const {
    std::optional<std::string> found;
    walk(xmlDocGetRootElement(doc_.get()), [&](xmlNode* n) {
        if (n->type == XML_ELEMENT_NODE && node_name(n) == "title")
            for (xmlNode* c = n->children; c; c = c->next)
                if (is_text(c)) {
                    found = node_text(c);
                    return true;
                }
        return false;
    });
    return found;
}

std::string_view node_name(const xmlNode* node) {
    if (!node || node->type != XML_ELEMENT_NODE || !node->name) return {};
    return reinterpret_cast<const char*>(node->name);
}

std::optional<std::string> attribute(const xmlNode* node, std::string_view name) {
    if (!is_element(node)) return std::nullopt;
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (!a->name || name != reinterpret_cast<const char*>(a->name)) continue;
        std::string value;
        for (const xmlNode* c = a->children; c; c = c->next)
            if (c->content) value += reinterpret_cast<const char*>(c->content);
        return value;
    }
    return std::nullopt;
}

std::string node_text(const xmlNode* node) {
    if (!node || !node->content) return {};
    return reinterpret_cast<const char*>(node->content);
}

std::string outer_html(xmlDoc* doc, xmlNode* node) {
    std::unique_ptr<xmlBuffer, BufferFree> buf(xmlBufferCreate());
    if (!buf) throw qavo::support::RuntimeError("out of memory while writing HTML markup");
    xmlOutputBuffer* out = xmlOutputBufferCreateBuffer(buf.get(), nullptr);
    if (!out) throw qavo::support::RuntimeError("out of memory while writing HTML markup");
    htmlNodeDumpFormatOutput(out, doc, node, "UTF-8", 0);
    xmlOutputBufferClose(out);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())), xmlBufferLength(buf.get()));
}

}  // namespace qavo_vodoziv::loader::html
