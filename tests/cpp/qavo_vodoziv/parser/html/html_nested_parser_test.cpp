// The nested HTML parser: the walk's worked examples, content assembly, tables, media,
// recording, failures, deep trees and the corpus pages end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "qavo_vodoziv/loader/html/nested/html_nested_loader.hpp"
#include "qavo_vodoziv/parser/html/nested/html_json_processor.hpp"
#include "qavo_vodoziv/parser/html/nested/html_nested_parser.hpp"
#include "platform/qavo_core/logger.hpp"
#include "test_support.hpp"

using qavo::support::Value;
using qavo_vodoziv::loader::html::nested::HTMLNestedLoader;
using qavo_vodoziv::parser::html::nested::HTMLJsonProcessor;
using qavo_vodoziv::parser::html::nested::HTMLNestedParser;
using qavo_vodoziv::parser::html::nested::NestedElement;

namespace {

// Wraps the head and body in a full document and turns it into the nested tree with the loader's
// string entry point, under the source name "result". It then parses that tree with a fresh
// parser.
Value parse_page(const std::string& body, const std::string& head = "") {
    Value tree = HTMLNestedLoader::_load_from_html_string_to_nested(
        "result", "<html><head>" + head + "</head><body>" + body + "</body></html>");
    return HTMLNestedParser().parse(tree);
}

std::vector<std::string> texts(const Value& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e["text"].get<std::string>());
    return out;
}

// Returns a null Value when the key is absent, so tests can compare missing keys without throwing.
Value md(const Value& element, const std::string& key) { return element["metadata"].value(key, Value()); }

// Splices raw JSON text, so types, rows and widths must each be a valid JSON array. Rows are
// matched to types by position.
Value table_node(const std::string& types, const std::string& rows, const std::string& widths) {
    return Value::parse(R"({"tag":"table","content":[{"table_meta":{"table_row_type":)" + types +
                        R"(,"max_char_count_per_column":)" + widths + R"(},"table_content":)" + rows + "}]}");
}

// Gives the node only the three metadata keys the parser's output carries, and wraps it as a
// one-node page.
Value page_with(const Value& node) {
    Value n = node;
    n["metadata"] = Value::object({{"source", "s"}, {"source_type", "html"}, {"loaded_datetime", "2024-01-01 00:00:00"}});
    return Value::array({n});
}

}  // namespace

TEST(HTMLNestedParser, TitleThenBodyWithIds) {
    Value out = parse_page("<h3>Head</h3><header><h1>Top</h1></header><footer><p>F</p></footer><div>D</div>text<br>",
                           "<title>Page</title>");
    // The head's title comes first. A <br> at the top level becomes its own "\n" paragraph. A
    // header or footer wrapping a heading or p takes the outer structure.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"Page", "Head", "Top", "F", "D", "text", "\n"}));
    std::vector<std::string> structures;
    for (const auto& e : out) structures.push_back(e["structure"].get<std::string>());
    EXPECT_EQ(structures, (std::vector<std::string>{"title", "heading 3", "header", "footer", "paragraph", "paragraph", "paragraph"}));
    // element_id is 1-based and follows output order, so the title takes id 1.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(md(out[i], "element_id"), static_cast<long long>(i + 1));
    EXPECT_EQ(md(out[0], "title"), "Page");
    // Without a title the body starts at 1.
    EXPECT_EQ(md(parse_page("<p>x</p>")[0], "element_id"), 1);
}

TEST(HTMLNestedParser, ListsWorkedExamples) {
    Value ol = parse_page("<ol><li>First</li><li>Second<b>bold</b></li></ol>");
    // The bold run inside the second item becomes its own element. Its parent_id 2 is the id of
    // "2. Second", and it shares the list's group_id. Its index [2] is the item number per list
    // level.
    EXPECT_EQ(texts(ol), (std::vector<std::string>{"1. First", "2. Second", "bold"}));
    EXPECT_EQ(md(ol[2], "parent_id"), 2);
    EXPECT_EQ(md(ol[2], "formats"), Value::array({"b"}));
    EXPECT_EQ(md(ol[1], "index"), Value::array({2}));
    EXPECT_EQ(md(ol[0], "group_id"), md(ol[2], "group_id"));
    EXPECT_FALSE(ol[2]["metadata"].contains("combine_prev"));

    Value ul = parse_page("<ul><li>Top<ul><li>Inner</li></ul></li><li>One<br>Two</li></ul>");
    // Each nesting level adds four spaces. list_type and index hold one entry per level. The text
    // after <br> inside an item gets a leading newline and parent_id 3, the id of "- One". The
    // line_break mark is not kept in the output.
    EXPECT_EQ(texts(ul), (std::vector<std::string>{"- Top", "    - Inner", "- One", "\nTwo"}));
    EXPECT_EQ(md(ul[1], "parent_id"), 1);
    EXPECT_EQ(md(ul[1], "list_type"), Value::array({"ul", "ul"}));
    EXPECT_EQ(md(ul[1], "index"), Value::array({1, 1}));
    EXPECT_EQ(md(ul[3], "parent_id"), 3);
    EXPECT_FALSE(ul[3]["metadata"].contains("line_break"));
    EXPECT_EQ(md(ul[1], "group_id").size(), 2u);

    Value deep = parse_page("<ol><li>a<ol><li>b<ol><li>c</li></ol></li></ol></li></ol>");
    // At three levels the indent is eight spaces. "c" takes the id of "b" as its parent.
    EXPECT_EQ(texts(deep), (std::vector<std::string>{"1. a", "    1. b", "        1. c"}));
    EXPECT_EQ(md(deep[2], "parent_id"), 2);
    // An ordered item holding only a nested list gives no element of its own; the inner item keeps
    // its one-level indent.
    EXPECT_EQ(texts(parse_page("<ol><li><ul><li>x</li></ul></li></ol>")), (std::vector<std::string>{"    - x"}));
}

TEST(HTMLNestedParser, ParagraphsLinksAndBreaks) {
    Value p = parse_page("<p>See <a href=\"/docs\">the docs</a></p>");
    // The anchor becomes a Markdown link. It records its href in link, takes the paragraph's id 1
    // as parent, and shares its group.
    EXPECT_EQ(texts(p), (std::vector<std::string>{"See", "[the docs](/docs)"}));
    EXPECT_EQ(md(p[1], "parent_id"), 1);
    EXPECT_EQ(md(p[1], "link"), "/docs");
    EXPECT_EQ(md(p[0], "group_id"), md(p[1], "group_id"));
    // An anchor without a target keeps the text and records a null link.
    Value a = parse_page("<a>plain</a>");
    EXPECT_EQ(texts(a), (std::vector<std::string>{"plain"}));
    EXPECT_TRUE(a[0]["metadata"].contains("link"));
    // A break outside lists with no group open leaves the next piece on its own.
    Value br = parse_page("<div>one<br>two</div>");
    EXPECT_FALSE(br[1]["metadata"].contains("parent_id"));
    // At the top level, em around b records only ["b"] and a lone i records no formats. Inside a
    // div, both em and b are recorded, outer first.
    Value em = parse_page("<em><b>x</b></em><i>y</i>");
    EXPECT_EQ(md(em[0], "formats"), Value::array({"b"}));
    EXPECT_FALSE(em[1]["metadata"].contains("formats"));
    Value em2 = parse_page("<div><em><b>x</b></em></div>");
    EXPECT_EQ(md(em2[0], "formats"), Value::array({"em", "b"}));
}

TEST(HTMLNestedParser, TablesByGroup) {
    struct Case {
        std::string types, rows, widths;
        std::vector<std::string> texts;
    };
    // Each case gives row types, rows, column widths and expected texts. Consecutive headers share
    // one separator, and a footer is moved after the body. A header after a body starts a new
    // table element. A table with no header gets a "Data 1" header that widens its column to 6, a
    // width the next table's header in the same case also uses. Headers alone get no separator.
    // The widths [5,3] pad "Name" to the width of "Alice".
    const std::vector<Case> cases = {
        {"[]", "[]", "[]", {""}},
        {R"(["header","header","body"])", R"([["a"],["b"],["c"]])", "[1]", {"| a |\n| b |\n|---|\n| c |\n"}},
        {R"(["header","body","footer","header","body"])", R"([["H"],["b"],["F"],["G"],["c"]])", "[1]",
         {"| H |\n|---|\n| b |\n| F |\n", "| G |\n|---|\n| c |\n"}},
        {R"(["footer","body"])", R"([["F"],["b"]])", "[1]", {"| Data 1 |\n|--------|\n| b      |\n| F      |\n"}},
        {R"(["body","header","body"])", R"([["a"],["H"],["b"]])", "[1]",
         {"| Data 1 |\n|--------|\n| a      |\n", "| H      |\n|--------|\n| b      |\n"}},
        {R"(["header","header"])", R"([["a"],["b"]])", "[1]", {"| a |\n| b |\n"}},
        {R"(["header","body","footer"])", R"([["Name","Age"],["Alice","30"],["Total","1"]])", "[5,3]",
         {"| Name  | Age |\n|-------|-----|\n| Alice | 30  |\n| Total | 1   |\n"}},
    };
    for (const auto& c : cases) {
        Value out = HTMLNestedParser().parse(page_with(table_node(c.types, c.rows, c.widths)));
        EXPECT_EQ(texts(out), c.texts) << c.types;
        // Every piece of a split table keeps the structure table.
        for (const auto& e : out) EXPECT_EQ(e["structure"], "table");
    }
    // A table the loader could not read yields an empty table element; the page goes on.
    Value failed = page_with(Value::parse(R"({"tag":"table","content":[{"table_meta":{},"table_content":[]}]})"));
    // The failed table gives its empty element, and the text node after it is still parsed.
    failed.push_back(Value::parse(R"({"tag":"text","content":"after"})"));
    EXPECT_EQ(texts(HTMLNestedParser().parse(failed)), (std::vector<std::string>{"", "after"}));
    // From a page, with a pipe in a cell.
    Value page = parse_page("<table><tr><th>a|b</th></tr><tr><td>c</td></tr></table>");
    // The pipe is escaped to "a\|b", four characters wide, so the separator has six dashes, one
    // for each side's space.
    EXPECT_EQ(texts(page), (std::vector<std::string>{"| a\\|b |\n|------|\n| c    |\n"}));
}

TEST(HTMLNestedParser, Media) {
    Value out = parse_page("<img alt=\"A cat\" src=\"cat.png\"><img alt=\"\" src=\"x.png\"><img src=\"y.png\">"
                           "<video></video><iframe src=\"\"></iframe><svg><circle r=\"1\"/></svg>"
                           "<ul><li><a href=\"/l\"><img src=\"z.png\"></a></li></ul>");
    // An alt attribute, even an empty one, adds "[alt ...]" before the source. Without one, only
    // "(src)" remains.
    EXPECT_EQ(texts(out)[0], "[alt A cat](cat.png)");
    EXPECT_EQ(texts(out)[1], "[alt ](x.png)");
    EXPECT_EQ(texts(out)[2], "(y.png)");
    // A video with no source reads "(unknown source)". An iframe with an empty src reads "()" and
    // stays a paragraph.
    EXPECT_EQ(texts(out)[3], "(unknown source)");
    EXPECT_EQ(texts(out)[4], "()");
    EXPECT_EQ(texts(out)[5].rfind("(<svg>", 0), 0u);
    // An image inside a link inside a list item nests all three forms: the list marker, the link,
    // then the image source.
    EXPECT_EQ(texts(out)[6], "- [(z.png)](/l)");
    std::vector<std::string> structures;
    for (const auto& e : out) structures.push_back(e["structure"].get<std::string>());
    EXPECT_EQ(structures, (std::vector<std::string>{"image", "image", "image", "video", "paragraph", "image", "image"}));
}

TEST(HTMLNestedParser, RecordingMarks) {
    HTMLJsonProcessor p;
    // Metadata carries the walk marks the parser consumes while recording: combine_prev,
    // line_break, the per-level index and list_type, and the first-item flag. The trailing 0 is
    // the element id.
    NestedElement e{"x", "paragraph", Value::object({{"source", "s"}, {"source_type", "t"}, {"loaded_datetime", "d"},
                                                    {"combine_prev", true}, {"line_break", true},
                                                    {"index", {1, 1}}, {"list_type", {"ol", "ul"}}, {"is_list_first_item", true}}), 0};
    p.add_result(p.add_index(e));
    // line_break gives the leading newline, two list levels give four spaces, and the last
    // list_type "ul" gives "- ".
    EXPECT_EQ(p.processor_result[0]["text"], "\n    - x");
    EXPECT_EQ(p.processor_result[0]["metadata"]["parent_id"], 0);
    // The combine_prev mark is consumed, and the record holds a parent_id instead.
    EXPECT_FALSE(p.processor_result[0]["metadata"].contains("combine_prev"));
    e.metadata["index"] = Value::array({2});
    e.metadata["list_type"] = Value::array({"ol"});
    // A one-level "ol" with index 2 gives "2. ".
    EXPECT_EQ(p.add_index(e).text, "2. x");
    e.metadata.erase("is_list_first_item");
    // Without is_list_first_item no marker is added, so only an item's first piece is numbered.
    EXPECT_EQ(p.add_index(e).text, "x");
    NestedElement recorded = e;
    recorded.element_id = 7;
    // to_element copies the recorded element_id into the metadata.
    EXPECT_EQ(recorded.to_element().metadata->get("element_id"), 7);
}

TEST(HTMLNestedParser, FailuresAreLoggedSafely) {
    // A node without a tag: the page yields nothing and the failure is logged with the source.
    Value tree = page_with(Value::parse(R"({"tag":"div","class":null,"content":[{"content":"x"}]})"));
    // A content node with no tag aborts the whole page: nothing is returned, rather than a partial
    // list.
    EXPECT_TRUE(HTMLNestedParser().parse(tree).empty());
    // Inputs without any metadata no longer crash the failure handler.
    EXPECT_TRUE(HTMLNestedParser().parse(Value::array()).empty());
    // An input with no metadata, or with metadata lacking loaded_datetime, also gives an empty
    // result.
    EXPECT_TRUE(HTMLNestedParser().parse(Value::parse(R"([{"tag":"text","content":"x"}])")).empty());
    Value no_date = Value::parse(R"([{"tag":"text","content":"x","metadata":{"source":"s","source_type":"html"}}])");
    EXPECT_TRUE(HTMLNestedParser().parse(no_date).empty());
}

TEST(HTMLNestedParser, DeepTreesAndRepeatedCalls) {
    Value node = Value::parse(R"({"tag":"text","content":"leaf"})");
    // Wraps the leaf in 20000 nested divs. The parse must still give exactly the one leaf text.
    for (int i = 0; i < 20000; ++i) node = Value::object({{"tag", "div"}, {"class", nullptr}, {"content", Value::array({std::move(node)})}});
    Value out = HTMLNestedParser().parse(page_with(node));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["text"], "leaf");
    // A second fresh parser gives the same texts, and its ids restart at 1.
    Value again = HTMLNestedParser().parse(page_with(node));
    EXPECT_EQ(texts(again), texts(out));
    EXPECT_EQ(md(again[0], "element_id"), 1);
}

TEST(HTMLNestedParser, CorpusPagesEndToEnd) {
    QAVO_REQUIRE_CORPUS();
    const std::string dir = qavo::testing::corpus_file("html");
    ASSERT_FALSE(dir.empty());
    HTMLNestedLoader loader;
    size_t pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".html") continue;
        Value out = HTMLNestedParser().parse(loader.load(entry.path().string()));
        ASSERT_FALSE(out.empty()) << entry.path();
        // On every corpus page, ids run 1, 2, 3 with no gaps in output order.
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(md(out[i], "element_id"), static_cast<long long>(i + 1));
        ++pages;
    }
    EXPECT_GT(pages, 0u);
}

TEST(HTMLNestedParser, HeadMetaTagsDoNotSteerTheWalk) {
    // A page meta tag named like a walk key stays page metadata; it wraps no text in a link.
    Value out = parse_page("<p>plain</p><a href=\"/x\">go</a>", "<meta name=\"link\" content=\"/forged\">");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], "plain");
    // The head meta named "link" shows up as page metadata on the plain paragraph, yet its text is
    // not turned into a link.
    EXPECT_EQ(md(out[0], "link"), "/forged");
    EXPECT_EQ(out[1]["text"], "[go](/x)");
    EXPECT_EQ(md(out[1], "link"), "/x");
    std::vector<std::string> keys;
    for (const auto& [k, v] : out[1]["metadata"].items()) keys.push_back(k);
    // The anchor's own href replaces the page's link value. The expected list pins each key once
    // and in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "link", "element_id"}));
}
