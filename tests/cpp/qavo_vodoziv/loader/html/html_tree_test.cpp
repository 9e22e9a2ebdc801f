// The compact page tree has the shape of libxml2's own document tree of the same page: the
// same nodes in the same places with the same names, attributes and text, on malformed pages
// too (content after the end of the page, misplaced structure tags, split text, prefixes).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qavo_vodoziv/loader/html/detail/html_tree.hpp"
#include "qavo_vodoziv/loader/html/html_page.hpp"
#include "test_support.hpp"

using qavo_vodoziv::loader::html::detail::HtmlNode;
using qavo_vodoziv::loader::html::HtmlPage;
using qavo_vodoziv::loader::html::detail::HtmlTree;

namespace {

/// A node's attributes (an element's) or text (a text, CDATA or comment node).
void write_content(std::ostringstream& out, const xmlNode* n) {
    // Attribute values are read from the attribute's first child text node. An attribute with no
    // child is written as its bare name.
    if (n->type == XML_ELEMENT_NODE) {
        for (const xmlAttr* a = n->properties; a; a = a->next) {
            out << ' ' << a->name;
            if (a->children) out << "=\"" << (a->children->content ? (const char*)a->children->content : "") << '"';
        }
    } else {
        out << " [" << (n->content ? (const char*)n->content : "") << ']';
    }
}

void write_content(std::ostringstream& out, const HtmlNode* n) {
    if (n->type == XML_ELEMENT_NODE) {
        // Compact attributes sit in an array with an explicit count. A null value means the
        // attribute has none, which matches the bare-name form above.
        for (uint32_t i = 0; i < n->attribute_count; ++i) {
            out << ' ' << n->properties[i].name;
            if (n->properties[i].value) out << "=\"" << n->properties[i].value << '"';
        }
        // While writing an element, also check that each child's parent link points back to it.
        for (const HtmlNode* c = n->children; c; c = c->next) EXPECT_EQ(c->parent, n);
    } else {
        // Text is taken by its stored length, not up to a NUL, so NUL bytes from the page survive
        // in the dump.
        out << " [" << std::string(n->content ? n->content : "", n->length) << ']';
    }
}

/// One line per node in document order over the whole document: depth, kind, name,
/// attributes and text.
template <class Node>
std::string dump(const Node* first) {
    // Walks in preorder with an explicit stack, so very deep pages cannot overflow the call stack.
    // The template fits both trees, which share the field names type, name, next and children.
    std::ostringstream out;
    std::vector<std::pair<const Node*, int>> pending;
    for (const Node* n = first; n; n = n->next) pending.emplace_back(n, 0);
    // Top-level siblings are reversed so the first one is popped first. Children are pushed in
    // reverse below for the same reason.
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        auto [n, depth] = pending.back();
        pending.pop_back();
        // The node type is written as its numeric value, so any kind, not only those given text,
        // is compared.
        out << depth << ' ' << n->type;
        if (n->type == XML_ELEMENT_NODE) out << " <" << n->name << '>';
        if (n->type == XML_ELEMENT_NODE || n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE ||
            n->type == XML_COMMENT_NODE)
            write_content(out, n);
        out << '\n';
        // Only elements have their children followed; other kinds end the descent here.
        if (n->type != XML_ELEMENT_NODE) continue;
        std::vector<const Node*> kids;
        for (const Node* c = n->children; c; c = c->next) kids.push_back(c);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) pending.emplace_back(*it, depth + 1);
    }
    return out.str();
}

// Builds both trees from the same bytes. Then compares the full dumps, the first title, the number
// of head meta entries and whether a body exists.
void expect_same_tree(const std::string& html, const std::string& label) {
    HtmlPage page("result", html);
    HtmlTree tree("result", html);
    // libxml2 adds its default document type only once the page is read; it holds no content.
    const xmlNode* first = page.doc()->children;
    // The DTD is skipped only when libxml2 has one and the compact tree does not, so a DTD written
    // in the page is still compared.
    if (first && first->type == XML_DTD_NODE && !(tree.first_child() && tree.first_child()->type == XML_DTD_NODE))
        first = first->next;
    EXPECT_EQ(dump(tree.first_child()), dump(first)) << label;
    EXPECT_EQ(tree.first_title_text(), page.first_title_text()) << label;
    EXPECT_EQ(tree.head_meta().size(), page.head_meta().size()) << label;
    EXPECT_EQ(tree.body() == nullptr, page.body() == nullptr) << label;
}

}  // namespace

TEST(HtmlTree, HasTheShapeOfLibxml2sTreeOnMalformedPages) {
    const std::vector<std::string> pages = {
        "<html><body><p>a</p></body></html><p>after</p> tail text",
        "<!DOCTYPE html><html><body><p>a</p></body></html><p>after</p><body><p>b</p></body>",
        "<!--c--><html><head><title>T</title></head></html><p>x</p><meta name=\"k\" content=\"v\">",
        "<?pi x?><html><body>a</body></html><div>b</div>",
        "text first <b>bold</b><html lang=\"x\"><body class=\"y\">more</body></html>",
        "<html><body>a<!--c-->b<?pi x?>c&amp;d&#65;&unknown;e &lt;f</body></html>",
        "<html><body>a<!DOCTYPE html>b</body></html>",
        "<html><body><input disabled checked value=v><input type=HIDDEN value=h><img src=a.png alt>"
        "<img src=\"b.png\" src=\"c.png\" SRC=d></body></html>",
        "<html><body><svg:rect x=1>t</svg:rect><a:b href=\"u\">l</a:b><:x>y</:x><x:>z</x:><xml:q>w</xml:q></body></html>",
        "<html><head><script>var a=\"<p>x</p>\";</script><style>p{}</style></head><body><script>if(a<b)c();</script>"
        "<p>t<script>s</script>u</p></body></html>",
        "<html><body><table><tr><td>1<td>2<tr><th>h</table><p>x<p>y<li>z<ul><li>a<li>b</ul></body></html>",
        "<html><body><div>  <span> </span>  <b>x</b>   <i>y</i> </div> <p> </p>\n<p>\n\n</p></body></html>",
        "<html><head> <title> a </title> <meta charset=utf-8> x <meta name=a content=b></head><body>t</body></html>",
        "<html><body><p>x</p></html></body><html><body><p>y</p></body></html>",
        "<frameset><frame src=a></frameset><noframes><p>nf</p></noframes>",
        "<html><body><![CDATA[cdata here]]><p>a<![CDATA[b]]>c</p></body></html>",
        "<html><body><p>a</p><head><meta name=late content=v></head><body><p>b</p></body></html>",
        "<html><body><div><span>a</div>b</span>c</body></html>",
        std::string("<html><body>a\0b<p>c\0</p></body></html>", 38),
        "<html><body>\xff\xfe bad \xc3 utf <p>x</p></body></html>",
        // Bytes that are not UTF-8 where the parser skips a broken attribute, then in text.
        "<html><body><p \xff\xfe=1 \xe9>caf\xe9 \xc3\xa9</p><a href=x \xf0\x80>\xe9t\xe9 <b>\xc3</b></a></body></html>",
        "<?xml version=\"1.0\"?><!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html><body>  <p>x</p>  </body></html>",
        "<p>only p</p>",
        "   ",
        "<html><body><textarea>ta <b>x</b></textarea><title>late</title><select><option>o</select></body></html>",
        "<html><body>" + std::string(70000, 'x') + "<b>" + std::string(5000, ' ') + "</b></body></html>",
        // A declared charset other than UTF-8 changes nothing: the text is read as UTF-8.
        "<html><head><meta charset=iso-8859-1></head><body>caf\xc3\xa9 \xe9t\xe9</body></html>",
        "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1251\"></head>"
        "<body>\xd0\xb4\xe0 <p>\xff</p></body></html>",
        "\xEF\xBB\xBF<html><body>after a byte order mark \xc3\xa9</body></html>",
    };
    // The index label points a failure at its page in the list.
    for (size_t i = 0; i < pages.size(); ++i) expect_same_tree(pages[i], "page " + std::to_string(i));
}

TEST(HtmlTree, HasTheShapeOfLibxml2sTreeOnTheCorpusPages) {
    // Runs only where the page corpus is present.
    QAVO_REQUIRE_CORPUS();
    const std::string dir = qavo::testing::corpus_dir();
    ASSERT_FALSE(qavo::testing::corpus_file("html").empty());
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/html")) {
        // Binary mode keeps the page bytes as they are, so line ends and odd encodings reach both
        // parsers unchanged.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        expect_same_tree(text.str(), entry.path().filename().string());
    }
}

TEST(HtmlTree, FindsAnElementInLibxml2sTree) {
    HtmlTree tree("result", "<!--c--><html><body><svg id=a></svg><p>x</p></body></html><svg id=b></svg>");
    std::vector<const HtmlNode*> svgs;
    // Preorder without a stack: go to the first child, otherwise climb through the parents until a
    // node has a next sibling.
    for (const HtmlNode* n = tree.root(); n;) {
        if (n->type == XML_ELEMENT_NODE && std::string_view(n->name) == "svg") svgs.push_back(n);
        if (n->children) {
            n = n->children;
            continue;
        }
        while (n && !n->next) n = n->parent;
        if (n) n = n->next;
    }
    // Two svg elements are expected, one inside the body and one after the end of the html
    // element.
    ASSERT_EQ(svgs.size(), 2u);
    for (size_t i = 0; i < svgs.size(); ++i) {
        // Each compact node maps back to the libxml2 node in the same place, which the id
        // attribute confirms in order.
        xmlNode* same = tree.libxml2_node(svgs[i]);
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(qavo_vodoziv::loader::html::attribute(same, "id"), i == 0 ? "a" : "b");
    }
    // Mapping a node outside the mapped set throws.
    EXPECT_THROW(tree.libxml2_node(tree.root()->children->children->next->children), std::exception);
    // Only a page with a drawing keeps its text for libxml2's tree.
    HtmlTree plain("result", "<html><body><p>x</p></body></html>");
    EXPECT_THROW(plain.libxml2_node(plain.body()), std::exception);
}
