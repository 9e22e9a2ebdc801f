// The nested HTML loader: node kinds, the head metadata, table extraction and its text
// form, failures and very deep pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qavo_vodoziv/loader/html/exception/html_load_exception.hpp"
#include "qavo_vodoziv/loader/html/html_page.hpp"
#include "qavo_vodoziv/loader/html/nested/dictionary_utils.hpp"
#include "qavo_vodoziv/loader/html/nested/html_nested_base_handler.hpp"
#include "qavo_vodoziv/loader/html/nested/html_nested_loader.hpp"
#include "qavo_vodoziv/loader/html/nested/table_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"
#include "support/core/errors.hpp"
#include "test_support.hpp"

using qavo::support::Value;
using qavo_vodoziv::loader::html::HtmlPage;
using qavo_vodoziv::loader::html::exception::HtmlLoadException;
using qavo_vodoziv::loader::html::nested::DictionaryUtils;
using qavo_vodoziv::loader::html::nested::HTMLNestedLoader;
using qavo_vodoziv::loader::html::nested::TableUtils;
using qavo_vodoziv::loader::html::utils::RemovedComponents;

namespace {

// Wraps the fragment in an html and body shell and runs the static loader with the address
// "result". With a null removed-components pointer, script elements are still dropped: a body
// holding only a script fails in the Failures test.
Value tree(const std::string& body, const RemovedComponents* removed = nullptr) {
    return HTMLNestedLoader::_load_from_html_string_to_nested("result", "<html><body>" + body + "</body></html>", removed);
}

/// The tree without the first node's metadata.
Value bare(Value t) {
    // The metadata holds values that differ from run to run, such as the source and title, so
    // tests that compare structure remove it. The empty check keeps t[0] from being indexed on an
    // empty array.
    if (!t.empty()) t[0].erase("metadata");
    return t;
}

// Builds the table map without the nested loader. The page is parsed and the body's direct
// children are scanned for the first element named table. The fragment must put its table directly
// under body; a table nested deeper is not found here.
Value table_of(const std::string& table_html) {
    HtmlPage page("result", "<html><body>" + table_html + "</body></html>");
    xmlNode* body = page.body();
    xmlNode* table = body->children;
    while (table && qavo_vodoziv::loader::html::node_name(table) != "table") table = table->next;
    // get_table gives an object with "table_meta" (row types and column widths) and
    // "table_content" (the cell grid), as the TableUtils tests expect.
    return TableUtils(page.doc(), table).get_table();
}

// Only the grid of cell texts, one array of strings per row.
Value grid(const std::string& table_html) { return table_of(table_html)["table_content"]; }

// Collects keys in the object's own order, so a test can pin the order in which a node's keys were
// written.
std::vector<std::string> keys(const Value& node) {
    std::vector<std::string> out;
    for (const auto& [k, v] : node.items()) out.push_back(k);
    return out;
}

}  // namespace

// Text is split around inline tags and trimmed, so "Hello " becomes "Hello". A div holding only
// white space and a comment keeps an empty content array. An img with an empty or missing src is
// dropped, while an empty alt is kept. A br gets "\n" as its content. An a without href gets no
// href key, and a class value is kept exactly, double space included.
TEST(HTMLNestedLoader, NodeKindsKeysAndOrder) {
    Value t = bare(tree("<p>Hello <b>World</b>!</p><div> <!-- c --> </div>"
                        "<img alt=\"\" src=\"a.png\"><img src=\"\" alt=\"x\"><img alt=\"y\">"
                        "<br class=\"k\"><a>no href</a><div class=\"a  b\">x</div>"));
    Value expected = Value::parse(R"([
      {"tag":"p","class":null,"content":[{"tag":"text","content":"Hello"},
         {"tag":"b","class":null,"content":[{"tag":"text","content":"World"}]},{"tag":"text","content":"!"}]},
      {"tag":"div","class":null,"content":[]},
      {"tag":"img","alt":"","src":"a.png","class":null},
      {"tag":"br","content":"\n","class":"k"},
      {"tag":"a","class":null,"content":[{"tag":"text","content":"no href"}]},
      {"tag":"div","class":"a  b","content":[{"tag":"text","content":"x"}]}])");
    EXPECT_EQ(t, expected);
    // The img keys come in the order tag, alt, src, class; alt and src here follow their order in
    // the markup.
    EXPECT_EQ(keys(t[2]), (std::vector<std::string>{"tag", "alt", "src", "class"}));
    // The br keys differ from the img keys: content comes before class.
    EXPECT_EQ(keys(t[3]), (std::vector<std::string>{"tag", "content", "class"}));
}

// The expected list has nine nodes for twelve elements. A video takes its src from a lone source
// child, but not when a track is also present, and its own empty src attribute beats the source
// child. An audio gets no src from its source. An input takes its placeholder, or its value when
// the placeholder is empty. An input with neither is dropped.
TEST(HTMLNestedLoader, MediaFramesAndInputs) {
    Value t = bare(tree("<video><track src=\"t.vtt\"><source src=\"v.mp4\" type=\"video/mp4\"></video>"
                        "<video><source src=\"v.mp4\" type=\"video/mp4\"></video>"
                        "<video src=\"\"><source src=\"v.mp4\" type=\"video/mp4\"></video>"
                        "<audio><source src=\"a.mp3\"></audio>"
                        "<iframe src=\"f.html\"></iframe><embed></embed>"
                        "<input placeholder=\"P\" value=\"V\"><input placeholder=\"\" value=\"V\"><input>"
                        "<a href=\"/x\">go</a>"));
    Value expected = Value::parse(R"([
      {"tag":"video","class":null},
      {"tag":"video","src":"v.mp4","class":null},
      {"tag":"video","src":"","class":null},
      {"tag":"audio","class":null},
      {"tag":"iframe","src":"f.html","class":null},
      {"tag":"embed","class":null},
      {"tag":"input","content":[{"tag":"text","content":"P"}],"class":null},
      {"tag":"input","content":[{"tag":"text","content":"V"}],"class":null},
      {"tag":"a","href":"/x","class":null,"content":[{"tag":"text","content":"go"}]}])");
    EXPECT_EQ(t, expected);
}

// load() takes a whole page. The leading white space and the body script are removed, so the div
// becomes the first node. The head metadata is attached to it as its last key, and the title " T "
// is trimmed to "T".
TEST(HTMLNestedLoader, HeadMetadataOnTheFirstNode) {
    HTMLNestedLoader loader;
    Value t = loader.load("<html><head><title> T </title></head><body>  <script>x()</script><div>a</div><p>b</p></body></html>");
    // Two nodes, the div and the p, remain after the script is removed.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0]["tag"], "div");
    EXPECT_EQ(keys(t[0]).back(), "metadata");
    EXPECT_EQ(t[0]["metadata"]["source"], "result");
    EXPECT_EQ(t[0]["metadata"]["source_type"], "html");
    EXPECT_EQ(t[0]["metadata"]["title"], "T");
    EXPECT_FALSE(t[1].contains("metadata"));

    // Without removed components a leading script takes the metadata; text can take it too.
    struct Keep : RemovedComponents {
        // An empty tag list removes no element at all, scripts included.
        std::vector<std::string> get_html_tags() const override { return {}; }
    } keep;
    // Kept, the script is the first node, so it carries the metadata, and its code shows up as a
    // text child.
    Value kept = tree("<script>x()</script><div>a</div>", &keep);
    EXPECT_EQ(kept[0]["tag"], "script");
    EXPECT_EQ(kept[0]["content"][0]["content"], "x()");
    EXPECT_TRUE(kept[0].contains("metadata"));
    // Loose text before any element becomes the first node, a "text" node, and would carry the
    // metadata.
    EXPECT_EQ(tree("lead <b>x</b>")[0]["tag"], "text");
    // A table nested in a cell is no node of its own; one inside a div is.
    Value nested = bare(tree("<div><table><tr><td>a<table><tr><td>b</td></tr></table></td></tr></table></div>"));
    // The div holds a single child, the outer table; the inner table stays inside its cell and
    // does not become a node of its own.
    ASSERT_EQ(nested[0]["content"].size(), 1u);
    EXPECT_EQ(nested[0]["content"][0]["tag"], "table");
}

TEST(HTMLNestedLoader, Failures) {
    // An empty body yields no nodes, and the load fails with the outer prefix.
    EXPECT_THROW(
        {
            try {
                tree("");
            } catch (const HtmlLoadException& e) {
                // rfind with position 0 matches only at the start, so this checks that the message
                // begins with the prefix.
                EXPECT_EQ(std::string(e.what()).rfind("Failed to get info from response: ", 0), 0u);
                // Rethrowing lets EXPECT_THROW still see the exception type after the message
                // check.
                throw;
            }
        },
        HtmlLoadException);
    // After the script is removed, only white space is left, so nothing is loaded and the same
    // exception is thrown.
    EXPECT_THROW(tree("<script>x</script>  "), HtmlLoadException);
    // The supplied metadata lacks loaded_datetime, so the metadata step fails. Its message is then
    // wrapped a second time by the outer prefix.
    Value bad = Value::object({{"source", "s"}, {"source_type", "html"}});
    try {
        HTMLNestedLoader::_load_from_html_string_to_nested("u", "<html><body><p>x</p></body></html>", nullptr, &bad);
        FAIL();
    } catch (const HtmlLoadException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to get info from response: Failed to get metadata from response: "
                                         "element_metadata should contain source_type, source, and loaded_datetime");
    }
    // A removed-components description that fails ends the walk with the prefix per level.
    struct Broken : RemovedComponents {
        // A ValueError thrown from the removed-components hook is caught by the loader. It is
        // rethrown as HtmlLoadException, with the outer prefix, the element-content prefix and the
        // original "boom" text.
        std::vector<std::string> get_html_tags() const override { throw qavo::support::ValueError("boom"); }
    } broken;
    try {
        tree("<div><p><b>x</b></p></div>", &broken);
        FAIL();
    } catch (const HtmlLoadException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to get info from response: Failed to get element content: ", 0), 0u);
        EXPECT_NE(std::string(e.what()).find("boom"), std::string::npos);
    }
    // A string that is neither a page nor an existing file fails with ValueError, not
    // HtmlLoadException.
    EXPECT_THROW(HTMLNestedLoader().load("not a page"), qavo::support::ValueError);
}

TEST(HTMLNestedLoader, SavedPagesAndFiles) {
    qavo::testing::TempDir dir;
    const std::string html_path = dir.file("page.html");
    // std::ofstream is a temporary, so the file is flushed and closed before load reads it.
    std::ofstream(html_path) << "<html><head><title>F</title></head><body><p>x</p></body></html>";
    Value t = HTMLNestedLoader().load(html_path);
    // For a plain HTML file, the source is the file name alone, not the whole path.
    EXPECT_EQ(t[0]["metadata"]["source"], "page.html");
    // The upper-case extension is still read as a saved page record.
    const std::string json_path = dir.file("page.JSON");
    Value record = Value::object(
        {{"content", "<html><head><meta name=\"k\" content=\"v\"></head><body><p>y</p></body></html>"},
         {"element_metadata", {{"source", "https://e.x/p"}, {"source_type", "html"}, {"loaded_datetime", "2024-01-01 00:00:00"}}}});
    std::ofstream(json_path) << record.dump();
    // The saved record's element_metadata supplies source and loaded_datetime. The page's own head
    // meta (k=v) is merged into the same metadata.
    Value j = HTMLNestedLoader().load(json_path);
    EXPECT_EQ(j[0]["metadata"]["source"], "https://e.x/p");
    EXPECT_EQ(j[0]["metadata"]["loaded_datetime"], "2024-01-01 00:00:00");
    EXPECT_EQ(j[0]["metadata"]["k"], "v");
}

TEST(HTMLNestedLoader, DeepPagesFailCleanly) {
    std::string deep;
    // The divs are never closed; the parser closes them at the end of the page, which gives 100
    // nested levels.
    for (int i = 0; i < 100; ++i) deep += "<div>";
    deep += "x";
    Value t = tree(deep);
    const Value* node = &t[0];
    // t[0] is the outermost div, so 99 steps down the first child reach the 100th div, whose text
    // child holds "x".
    for (int i = 0; i < 99; ++i) node = &(*node)["content"][0];
    EXPECT_EQ((*node)["content"][0]["content"], "x");
    std::string deeper;
    // 5000 nested spans are more than the default max_depth of 4096 shown in the message.
    for (int i = 0; i < 5000; ++i) deeper += "<span>";
    // The limit of both HTML roads, named in the error; a larger one lets the page through.
    try {
        tree(deeper + "x");
        FAIL() << "no error";
    } catch (const qavo::support::limits::LimitError& e) {
        EXPECT_NE(std::string(e.what()).find("(limit max_depth=4096;"), std::string::npos) << e.what();
    }
    qavo_vodoziv::loader::html::HtmlLimits limits;
    // The fifth argument of the static loader carries the limits; 6000 is enough for 5000 spans
    // plus html and body.
    limits.max_depth = 6000;
    Value t2 = HTMLNestedLoader::_load_from_html_string_to_nested("result", "<html><body>" + deeper + "x</body></html>",
                                                                  nullptr, nullptr, limits);
    EXPECT_EQ(t2[0]["tag"], "span");
}

// Worked example: the widths are the longest text per column, "Apple" (5) and "Qty" (3). Each cell
// is padded to its width with a space on either side, and the separator has width+2 dashes, 7 and
// 5.
TEST(TableUtils, WorkedExampleAndText) {
    Value table = table_of("<table><thead><tr><th>Name</th><th>Qty</th></tr></thead>"
                           "<tbody><tr><td>Apple</td><td>10</td></tr></tbody></table>");
    EXPECT_EQ(table, Value::parse(R"({"table_meta":{"table_row_type":["header","body"],"max_char_count_per_column":[5,3]},
                                      "table_content":[["Name","Qty"],["Apple","10"]]})"));
    EXPECT_EQ(TableUtils::convert_to_texts(table),
              (std::vector<std::string>{"| Name  | Qty |\n|-------|-----|\n| Apple | 10  |\n"}));
    // Without thead, both rows are typed body, so a header "Data 1", "Data 2" is generated. The
    // widths then count those generated texts, giving 6 for both columns.
    Value body = table_of("<table><tr><td>Name</td><td>Qty</td></tr><tr><td>Apple</td><td>10</td></tr></table>");
    EXPECT_EQ(TableUtils::convert_to_texts(body),
              (std::vector<std::string>{"| Data 1 | Data 2 |\n|--------|--------|\n| Name   | Qty    |\n| Apple  | 10     |\n"}));
    EXPECT_EQ(body["table_meta"]["max_char_count_per_column"], Value::array({6, 6}));
    // An empty row gives no rows, types or widths, and its text form is a single empty string, not
    // an empty list.
    Value empty = table_of("<table><tr></tr></table>");
    EXPECT_EQ(empty, Value::parse(R"({"table_meta":{"table_row_type":[],"max_char_count_per_column":[]},"table_content":[]})"));
    EXPECT_EQ(TableUtils::convert_to_texts(empty), (std::vector<std::string>{""}));
    EXPECT_EQ(TableUtils::print_row({"a", "b"}), "| a | b |\n");
    // A column of width 0 still gets two dashes, the 0+2 rule.
    EXPECT_EQ(TableUtils::print_table_separator({0}), "|--|\n");
    // A "|" in a cell is escaped and its column widened to match.
    Value pipe = table_of("<table><tr><th>a|b</th></tr><tr><td>c</td></tr></table>");
    // The escaped text "a\|b" is 4 characters long, so the separator has 6 dashes and "c" is
    // padded to 4.
    EXPECT_EQ(TableUtils::convert_to_texts(pipe), (std::vector<std::string>{"| a\\|b |\n|------|\n| c    |\n"}));
}

// A table that padding would make longer than a line bound, or many times its text, is drawn
// unpadded; the map's widths are still the widest texts.
TEST(TableUtils, WideTablesAreDrawnUnpadded) {
    const std::string wide(5000, 'w');
    Value table = Value::object({{"table_meta", Value::object({{"table_row_type", Value::array({"header", "body"})},
                                                               {"max_char_count_per_column", Value::array({5000, 1})}})},
                                 {"table_content", Value::array({Value::array({wide, "a"}), Value::array({"b", "c"})})}});
    auto texts = TableUtils::convert_to_texts(table);
    ASSERT_EQ(texts.size(), 1u);
    // Unpadded, every separator cell is two dashes whatever its width, and short cells such as "b"
    // get no filler.
    EXPECT_EQ(texts[0], "| " + wide + " | a |\n|--|--|\n| b | c |\n");
    // Drawing does not change the map given to it.
    EXPECT_EQ(table["table_meta"]["max_char_count_per_column"], Value::array({5000, 1}));
}

TEST(TableUtils, RowTypesAndFooters) {
    // A thead row of td cells is a header, and a tbody row of only th cells is also a header. The
    // th holding a nested table makes its row body, and a tfoot row of th cells stays footer.
    Value t = table_of("<table><thead><tr><td>h</td></tr></thead><tbody><tr><th>x</th></tr>"
                       "<tr><th>y<table><tr><td>n</td></tr></table></th></tr></tbody><tfoot><tr><th>f</th></tr></tfoot></table>");
    EXPECT_EQ(t["table_meta"]["table_row_type"], Value::array({"header", "header", "body", "footer"}));
    // Footer rows end their own group only.
    Value groups = Value::parse(R"({"table_meta":{"table_row_type":["header","body","footer","header","body"],
        "max_char_count_per_column":[1]},"table_content":[["H"],["b"],["F"],["G"],["c"]]})");
    // The header after the footer starts a second table, so two texts come out, each with its own
    // separator.
    EXPECT_EQ(TableUtils::convert_to_texts(groups),
              (std::vector<std::string>{"| H |\n|---|\n| b |\n| F |\n", "| G |\n|---|\n| c |\n"}));
    Value hfb = Value::parse(R"({"table_meta":{"table_row_type":["header","footer","body"],
        "max_char_count_per_column":[1]},"table_content":[["H"],["F"],["b"]]})");
    // A footer listed before the body is drawn after it.
    EXPECT_EQ(TableUtils::convert_to_texts(hfb), (std::vector<std::string>{"| H |\n|---|\n| b |\n| F |\n"}));
}

TEST(TableUtils, SpansLaidOutAndClamped) {
    struct Case {
        std::string html;
        std::string grid;
    };
    // The first case shows a short row padded with "". In the second, rowspan 0 runs to the last
    // row. In the third, a 2x2 span fills a block. In the fourth, spans overlap and the expected
    // grid grows to four columns.
    const std::vector<Case> cases = {
        {"<tr><th>A</th><th>B</th></tr><tr><td>1</td></tr>", R"([["A","B"],["1",""]])"},
        {"<tr><td rowspan=\"0\">R</td><td>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr>",
         R"([["R","a"],["R","b"],["R","c"]])"},
        {"<tr><td rowspan=\"2\" colspan=\"2\">A</td><td>B</td></tr><tr><td>C</td><td>D</td></tr>",
         R"([["A","A","B"],["A","A","C"]])"},
        {"<tr><td>X</td><td rowspan=\"2\">Y</td></tr><tr><td colspan=\"2\">Z</td><td>W</td></tr>",
         R"([["X","Y","",""],["Z","Z","W",""]])"},
        {"<tr><td colspan=\"3\">A</td></tr>", R"([["A","A","A"]])"},
        // Spans read as browsers read them: junk after digits ignored, junk alone is 1, 0 colspan is 1.
        {"<tr><td colspan=\"2px\">A</td><td rowspan=\"x\">B</td></tr><tr><td colspan=\"0\">C</td><td>D</td><td>E</td></tr>",
         R"([["A","A","B"],["C","D","E"]])"},
    };
    // The HTML is streamed after each failure, so the failing case can be found.
    for (const auto& c : cases) EXPECT_EQ(grid("<table>" + c.html + "</table>"), Value::parse(c.grid)) << c.html;
    // Huge spans are clamped rather than exhausting memory.
    Value huge = grid("<table><tr><td colspan=\"999999999\" rowspan=\"999999999\">A</td></tr><tr><td>B</td></tr></table>");
    ASSERT_EQ(huge.size(), 2u);
    EXPECT_EQ(huge[0].size(), 1000u);
    EXPECT_EQ(huge[1][0], "A");
}

TEST(TableUtils, CellTexts) {
    struct Case {
        std::string cell;
        std::string text;
    };
    // The cell text joins all nested text with single spaces: br, paragraphs and runs of white
    // space become one space, entities are decoded, an image gives nothing and a link gives its
    // text.
    const std::vector<Case> cases = {
        {"Hello <b>World</b>", "Hello World"},
        {"<p>Hello <b>World</b></p>", "Hello World"},
        {"a<br>b", "a b"},
        {"<img src=\"x.png\">", ""},
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"<b>Tom &amp; Jerry</b>", "Tom & Jerry"},
        {"<b>1 &lt; 2</b>", "1 < 2"},
        {"<p>A</p><p>B</p>", "A B"},
        {" a \n\t b ", "a b"},
        {"<a href=\"/x\">link</a>", "link"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grid("<table><tr><td>" + c.cell + "</td></tr></table>")[0][0], c.text) << c.cell;
    // A table nested in a cell stays as markup text rather than plain text, with its newlines
    // removed.
    std::string nested = grid("<table><tr><td><table>\n <tr><td>n</td></tr></table></td></tr></table>")[0][0];
    EXPECT_EQ(nested.rfind("<table>", 0), 0u);
    EXPECT_EQ(nested.find('\n'), std::string::npos);
}

TEST(DictionaryUtils, Operations) {
    Value m = Value::object({{"a", nullptr}, {"b", 1}});
    // Appending to a null value turns it into a one-element array.
    DictionaryUtils::append_value(m, "a", 5);
    EXPECT_EQ(m["a"], Value::array({5}));
    // Moving a key that does not exist leaves the map unchanged, as the key check below shows.
    DictionaryUtils::put_key_to_bottom(m, "z");
    DictionaryUtils::put_key_to_bottom(m, "a");
    EXPECT_EQ(keys(m), (std::vector<std::string>{"b", "a"}));
    // A null Value is skipped, but an empty string is stored.
    DictionaryUtils::add_or_skip_value(m, "c", Value());
    DictionaryUtils::add_or_skip_value(m, "d", "");
    EXPECT_FALSE(m.contains("c"));
    EXPECT_EQ(m["d"], "");
}
