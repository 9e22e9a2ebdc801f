// The Google Docs JSON loader and parser on exports written by the tests, one per feature:
// tabs and sections, nested lists, footnotes, merged cells, inline images, suggestions.
#include <gtest/gtest.h>

#include <fstream>

#include "loopback_http_server.hpp"
#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "qavo_vodoziv/loader/google/google_docs_json_loader.hpp"
#include "qavo_vodoziv/parser/document/google_docs_json_parser.hpp"
#include "support/core/errors.hpp"
#include "support/kwargs/limits.hpp"
#include "test_support.hpp"

using qavo::support::Kwargs;
using qavo::support::Value;
using qavo_vodoziv::loader::google::GoogleDocsJSONLoader;
using qavo_vodoziv::loader::google::ListCounters;
using qavo_vodoziv::parser::document::GoogleDocsJSONParser;

namespace {

// Wraps text in a textRun; extra keys are copied in after "content", so an extra "content" key
// would replace the text. For example, run("Hi", {"textStyle": {...}}) gives {"textRun":
// {"content": "Hi", "textStyle": {...}}}.
Value run(const std::string& text, const Value& extra = Value::object()) {
    Value r = Value::object({{"content", text}});
    for (const auto& [k, v] : extra.items()) r[k] = v;
    return Value::object({{"textRun", r}});
}

// Extra keys such as "bullet", "paragraphStyle" or "positionedObjectIds" go beside "elements"
// inside the paragraph, not inside a run.
Value para(const Value& elements, const Value& extra = Value::object()) {
    Value p = Value::object({{"elements", elements}});
    for (const auto& [k, v] : extra.items()) p[k] = v;
    return Value::object({{"paragraph", p}});
}

// A one-run paragraph whose text gets a trailing newline and whose paragraphStyle carries the
// given namedStyleType.
Value styled(const std::string& text, const std::string& style) {
    return para(Value::array({run(text + "\n")}), Value::object({{"paragraphStyle", {{"namedStyleType", style}}}}));
}

struct Fixture {
    qavo::testing::TempDir dir;
    // The ofstream is a temporary, so it is flushed and closed at the end of the statement, before
    // the path is handed to the loader.
    std::string write(const std::string& name, const Value& doc) {
        const std::string path = dir.file(name);
        std::ofstream(path) << doc.dump();
        return path;
    }
};

// Collects each element's "text" in output order, so a test can compare a whole load result with
// one vector.
std::vector<std::string> texts(const Value& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e["text"].get<std::string>());
    return out;
}

// A tab whose own body goes under documentTab.body.content; child tabs default to an empty array.
Value tab(const std::string& title, const Value& body, const Value& children = Value::array()) {
    return Value::object({{"tabProperties", {{"title", title}}},
                          {"documentTab", {{"body", {{"content", body}}}}},
                          {"childTabs", children}});
}

// Extra paragraph keys marking it as an item of list "list" at nesting level "level".
Value bullet(const std::string& list, int level) { return Value::object({{"bullet", {{"listId", list}, {"nestingLevel", level}}}}); }

}  // namespace

// The top-level body holds "ignored", which never shows up in the output, so tabs replace it. Tabs
// are walked depth-first (A, its child, then B), and B's header, body and footer come out in that
// order.
TEST(GoogleDocsJSONLoader, TabsSectionsAndMetadata) {
    Fixture f;
    Value doc = Value::object(
        {{"title", "Doc"},
         {"documentId", "d1"},
         {"body", {{"content", Value::array({styled("ignored", "NORMAL_TEXT")})}}},
         {"tabs", Value::array({tab("A", Value::array({styled("a", "TITLE")}),
                                    Value::array({tab("", Value::array({styled("a1", "HEADING_2")}))})),
                                Value::object({{"tabProperties", {{"title", "B"}}},
                                               {"documentTab",
                                                {{"documentStyle", {{"defaultHeaderId", "h"}, {"firstPageHeaderId", "h"},
                                                                    {"useFirstPageHeaderFooter", true}, {"defaultFooterId", "f"},
                                                                    {"evenPageFooterId", "missing"}, {"useEvenPageHeaderFooter", true}}},
                                                 {"headers", {{"h", {{"content", Value::array({styled("head", "HEADING_1")})}}}}},
                                                 {"footers", {{"f", {{"content", Value::array({styled("foot", "NORMAL_TEXT")})}}}}},
                                                 {"body", {{"content", Value::array({Value::object({{"sectionBreak", Value::object()}}),
                                                                                     styled("b", "SUBTITLE"),
                                                                                     Value::object({{"tableOfContents", {{"content", Value::array({styled("toc", "NORMAL_TEXT")})}}}})})}}}}}})})}});
    const std::string path = f.write("doc.JSON", doc);
    GoogleDocsJSONLoader loader;
    // The second argument holds elements from an earlier load; they stay first and the new
    // elements are appended after them.
    Value out = loader.load(path, Value::array({Value::object({{"earlier", true}})}), Kwargs());
    // Expected order: "head" twice, because the default and first-page header ids both point at
    // "h" and useFirstPageHeaderFooter is set. The even-page footer id has no entry in "footers",
    // so only one footer follows. The section break adds nothing, and the table of contents adds
    // its text.
    EXPECT_EQ(texts(Value(std::vector<Value>(out.begin() + 1, out.end()))),
              (std::vector<std::string>{"a", "a1", "head", "head", "b", "toc", "foot"}));
    EXPECT_EQ(out[0], Value::object({{"earlier", true}}));
    const Value& a = out[1]["metadata"];
    std::vector<std::string> keys;
    // Metadata keys must appear in exactly this order.
    for (const auto& [k, v] : a.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "document_title", "document_id",
                                              "tab_title", "named_style_type"}));
    // The file name is kept as the source, not the whole temp path, and an upper-case ".JSON"
    // extension is accepted.
    EXPECT_EQ(a["source"], "doc.JSON");
    EXPECT_EQ(a["source_type"], "google_docs");
    // The child tab has an empty title, so tab_title is left out rather than set to "".
    EXPECT_FALSE(out[2]["metadata"].contains("tab_title"));
    EXPECT_EQ(out[3]["structure"], "header");
    EXPECT_EQ(out[3]["metadata"]["section_variant"], "default");
    EXPECT_EQ(out[4]["metadata"]["section_variant"], "first_page");
    // Body elements carry no section_variant; only header and footer elements get one.
    EXPECT_FALSE(out[5]["metadata"].contains("section_variant"));
    EXPECT_EQ(out[7]["structure"], "footer");

    // The parser maps TITLE to "title" and HEADING_2 to "heading 2", and keeps header and footer.
    // SUBTITLE and NORMAL_TEXT become "paragraph".
    Value parsed = GoogleDocsJSONParser().parse(Value(std::vector<Value>(out.begin() + 1, out.end())));
    std::vector<std::string> structures;
    for (const auto& e : parsed) structures.push_back(e["structure"].get<std::string>());
    EXPECT_EQ(structures, (std::vector<std::string>{"title", "heading 2", "header", "header", "paragraph", "paragraph", "footer"}));

    // An original_source keyword replaces the file name as metadata source; a null previous value
    // yields a fresh list.
    Kwargs original;
    original.set("original_source", "https://docs.example/d1");
    EXPECT_EQ(loader.load(path, Value(), original)[0]["metadata"]["source"], "https://docs.example/d1");
    // doc.txt is never written, so the error comes from the extension check alone.
    EXPECT_THROW(loader.load(f.dir.file("doc.txt")), qavo_vodoziv::loader::exception::UnsupportedFileExtensionError);
    // A document with no body and no tabs loads to an empty list, not an error.
    EXPECT_TRUE(loader.load(f.write("empty.json", Value::object())).empty());
}

TEST(GoogleDocsJSONLoader, NestedListsAndCounters) {
    Fixture f;
    // "ol" has two defined levels, both numbered. In "ul", level 0 has a glyphSymbol and level 1
    // an empty one.
    Value lists = Value::parse(R"({"ol":{"listProperties":{"nestingLevels":[{"glyphType":"DECIMAL"},{"glyphType":"ALPHA"}]}},
        "ul":{"listProperties":{"nestingLevels":[{"glyphType":"GLYPH_TYPE_UNSPECIFIED","glyphSymbol":"●"},{"glyphSymbol":""}]}}})");
    auto item = [&](const std::string& text, const std::string& list, int level) {
        return para(Value::array({run(text + "\n")}), bullet(list, level));
    };
    Value header = Value::array({item("h", "ol", 0)});
    // The bare "\n" item makes no element and does not take a number, so D is 3 after A's 2. The
    // "none" list is not in "lists", and level 5 of "ol" is past its defined levels.
    Value body = Value::array({item("A", "ol", 0), item("B", "ol", 1), item("C", "ol", 1), para(Value::array({run("\n")}), bullet("ol", 0)),
                               item("D", "ol", 0), item("E", "ol", 1), item("x", "ul", 0), item("y", "ul", 1),
                               item("z", "none", 2), item("deep", "ol", 5)});
    Value doc = Value::object({{"lists", lists},
                               {"documentStyle", {{"defaultHeaderId", "h"}, {"firstPageHeaderId", "h"}, {"useFirstPageHeaderFooter", true}}},
                               {"headers", {{"h", {{"content", header}}}}},
                               {"body", {{"content", body}}}});
    Value out = GoogleDocsJSONLoader().load(f.write("lists.json", doc));
    // The header, walked for two variants, counts its item once; deeper levels restart.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"1. h", "1. h", "2. A", "  1. B", "  2. C", "3. D", "  1. E", "● x", "  - y",
                                                    "    - z", "          - deep"}));
    // out[3] is "  1. B": list id and level are copied into metadata.
    EXPECT_EQ(out[3]["metadata"]["list_id"], "ol");
    EXPECT_EQ(out[3]["metadata"]["list_nesting_level"], 1);
    ListCounters counters;
    // An empty bullet object, with no list id and no level, still gets the plain "- " prefix.
    EXPECT_EQ(GoogleDocsJSONLoader::_apply_bullet_prefix("t", Value::object(), lists, counters), "- t");
}

TEST(GoogleDocsJSONLoader, FootnotesLinksAndRuns) {
    Fixture f;
    Value footnotes = Value::parse(R"({"fn1":{"content":[{"paragraph":{"elements":[{"textRun":{"content":"See the annex.\n"}}]}},
                                                    {"paragraph":{"elements":[{"textRun":{"content":"More.\n"}}]}}]},
                                        "blank":{"content":[{"paragraph":{"elements":[{"textRun":{"content":"  \n"}}]}}]}})");
    // The references cover a two-paragraph footnote, a whitespace-only footnote and an id missing
    // from "footnotes".
    Value elements = Value::array({run("Text"), Value::parse(R"({"footnoteReference":{"footnoteId":"fn1","footnoteNumber":"1"}})"),
                                   Value::parse(R"({"footnoteReference":{"footnoteId":"blank","footnoteNumber":"2"}})"),
                                   Value::parse(R"({"footnoteReference":{"footnoteId":"nope","footnoteNumber":"3"}})"),
                                   run(" site\n", Value::parse(R"({"textStyle":{"link":{"url":"https://x.y"}}})")),
                                   run("h", Value::parse(R"({"textStyle":{"link":{"tabId":"t.1","heading":{"id":"h.1"}}}})")),
                                   Value::parse(R"({"person":{"personProperties":{"name":"Ann","email":"a@x"}}})"),
                                   Value::parse(R"({"richLink":{"richLinkProperties":{"uri":"https://r"}}})"),
                                   Value::parse(R"({"equation":{}})"), Value::parse(R"({"horizontalRule":{}})"),
                                   Value::parse(R"({"pageBreak":{}})"), run("  \n")});
    Value doc = Value::object({{"footnotes", footnotes}, {"body", {{"content", Value::array({para(elements)})}}}});
    Value out = GoogleDocsJSONLoader().load(f.write("fn.json", doc));
    ASSERT_EQ(out.size(), 1u);
    // Only fn1 shows, as [^number: text], its paragraphs joined by a newline without a trailing
    // one. The blank and unknown footnotes vanish. The URL link keeps its leading space in the
    // label, and the tab link becomes an anchor on the tab id. The person prints as name and
    // email, and the rich link as [uri](uri). The equation becomes a placeholder and the
    // horizontal rule "---", while the page break and trailing whitespace add nothing.
    EXPECT_EQ(out[0]["text"], "Text[^1: See the annex.\nMore.][ site](https://x.y)[h](#t.1)Ann <a@x>[https://r](https://r)[EQUATION]---");
    // Only external URLs are collected: the plain link and the rich link, not the in-document tab
    // link.
    EXPECT_EQ(out[0]["metadata"]["links"], Value::array({"https://x.y", "https://r"}));
    // Called directly with an empty second argument, the footnote text is bracketed without the
    // "^number:" prefix.
    EXPECT_EQ(GoogleDocsJSONLoader::_resolve_footnote_text("fn1", "", footnotes), "[See the annex.\nMore.]");
}

TEST(GoogleDocsJSONLoader, MergedCellsAndHeaderRows) {
    Fixture f;
    auto cell = [](const std::string& text, int cols = 1, int rows = 1) {
        return Value::object({{"content", Value::array({para(Value::array({run(text + "\n")}))})},
                              {"tableCellStyle", {{"columnSpan", cols}, {"rowSpan", rows}}}});
    };
    auto row = [](const Value& cells, bool header = false) {
        return Value::object({{"tableCells", cells}, {"tableRowStyle", {{"tableHeader", header}}}});
    };
    // A spans two columns and two rows. The export still lists cells x, y and z at the covered
    // positions, and their own text is expected to be dropped.
    Value merged = Value::object({{"rows", 3}, {"tableRows", Value::array({row(Value::array({cell("A", 2, 2), cell("x"), cell("B")})),
                                                                         row(Value::array({cell("y"), cell("z"), cell("C")})),
                                                                         row(Value::array({cell("D"), cell("E"), cell("F|G")}))})}});
    // A blank row above the flagged header row, and one row more than "rows" declares.
    Value flagged = Value::object({{"rows", 2}, {"tableRows", Value::array({row(Value::array({cell(""), cell("")})),
                                                                          row(Value::array({cell("Name"), cell("Qty")}), true),
                                                                          row(Value::array({cell("Apple"), cell("10")}))})}});
    Value nested = Value::object({{"tableRows", Value::array({row(Value::array({cell("a"), cell("b")})), row(Value::array({cell("c"), cell("")}))})}});
    Value holder = Value::object({{"tableRows", Value::array({row(Value::array(
                                      {Value::object({{"content", Value::array({para(Value::array({run("p\n")})),
                                                                                  Value::object({{"table", nested}})})}}),
                                       cell("h")}))})}});
    Value doc = Value::object({{"body", {{"content", Value::array({Value::object({{"table", merged}}), Value::object({{"table", flagged}}),
                                                                    Value::object({{"table", holder}}),
                                                                    Value::object({{"table", Value::object()}})})}}}});
    // The empty table object yields no element, so four tables give three elements.
    Value out = GoogleDocsJSONLoader().load(f.write("tables.json", doc));
    ASSERT_EQ(out.size(), 3u);
    // Every position covered by A takes A's text, so row 0 is A, A, B, not A, x, B.
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(R"([["A","A","B"],["A","A","C"],["D","E","F|G"]])"));
    EXPECT_EQ(out[0]["structure"], "table");
    // The pipe is escaped in the markdown text but kept raw in raw_table.
    EXPECT_NE(out[0]["text"].get<std::string>().find("F\\|G"), std::string::npos);
    // The result has only the header row and the data row; the leading blank row is gone.
    EXPECT_EQ(out[1]["metadata"]["raw_table"], Value::parse(R"([["Name","Qty"],["Apple","10"]])"));
    const std::string md = out[1]["text"].get<std::string>();
    // The flagged header row forms the first markdown line.
    EXPECT_EQ(md.substr(0, md.find('\n')).find("Name") != std::string::npos, true) << md;
    EXPECT_NE(md.find("Apple"), std::string::npos);
    // The nested table inside a cell is flattened into that cell's text after the paragraph "p":
    // one line per row, cells joined by " | ", an empty cell leaving a trailing separator.
    EXPECT_EQ(out[2]["metadata"]["raw_table"][0][0], "p\na | b\nc | ");
}

// What a small document can ask for is bounded: merged text is kept once when long, nesting,
// grids and repeated references stop at their limits with an error naming them, and JSON
// nested deeper than the reader follows fails as Python's reader fails.
TEST(GoogleDocsJSONLoader, ExpansionStopsAtTheLimits) {
    Fixture f;
    auto cell = [](const Value& content, int cols = 1, int rows = 1) {
        return Value::object({{"content", content}, {"tableCellStyle", {{"columnSpan", cols}, {"rowSpan", rows}}}});
    };
    auto text = [](const std::string& t) { return Value::array({para(Value::array({run(t + "\n")}))}); };
    // Sets "rows" to the number of rows given and leaves out tableRowStyle, so no row is a header.
    auto table = [](const Value& rows) {
        Value out = Value::array();
        for (const auto& cells : rows) out.push_back(Value::object({{"tableCells", cells}}));
        return Value::object({{"table", {{"rows", rows.size()}, {"tableRows", out}}}});
    };
    auto body = [](const Value& content) { return Value::object({{"body", {{"content", content}}}}); };
    auto load = [&](const Value& doc, const Value& kwargs = Value::object()) {
        return GoogleDocsJSONLoader().load(f.write("d.json", doc), Value(), qavo::support::Kwargs(kwargs));
    };
    // Passes only if a LimitError names the limit and its value; other exceptions propagate and
    // fail the test.
    auto expect_limit = [&](const Value& doc, const Value& kwargs, const std::string& expected) {
        try {
            load(doc, kwargs);
            ADD_FAILURE() << "no error, expected " << expected;
        } catch (const qavo::support::limits::LimitError& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    };

    // With 150 characters the merged text is not copied: it sits at the top-left and the covered
    // positions are "". Short text such as "A" in the previous test is copied.
    const std::string note(150, 'n');
    Value merged = table(Value::array({Value::array({cell(text(note), 2, 2), cell(text("x")), cell(text("B"))}),
                                       Value::array({cell(text("y")), cell(text("z")), cell(text("C"))})}));
    EXPECT_EQ(load(body(Value::array({merged})))[0]["metadata"]["raw_table"],
              Value::array({Value::array({note, "", "B"}), Value::array({"", "", "C"})}));

    Value nested = table(Value::array({Value::array({cell(text("core"))})}));
    // Seven tables nested inside each other: "core" plus six wrappers.
    for (int i = 0; i < 6; ++i) nested = table(Value::array({Value::array({cell(Value::array({nested}))})}));
    // With max_depth 5 the seven levels fail, while the default limit below lets "core" reach the
    // outer cell.
    expect_limit(body(Value::array({nested})), Value::object({{"max_depth", 5}}), "(limit max_depth=5;");
    EXPECT_EQ(load(body(Value::array({nested})))[0]["metadata"]["raw_table"][0][0], "core");

    Value grid = Value::array();
    // 20 rows of 3 cells give 60 cells, over a max_table_cells of 50.
    for (int r = 0; r < 20; ++r) grid.push_back(Value::array({cell(text("a")), cell(text("b")), cell(text("c"))}));
    expect_limit(body(Value::array({table(grid)})), Value::object({{"max_table_cells", 50}}), "(limit max_table_cells=50;");

    Value refs = Value::array();
    // 200 references to one footnote of 1000 characters expand to about 200,000 bytes, twice the
    // 100000 max_output_bytes.
    for (int i = 0; i < 200; ++i) refs.push_back(Value::object({{"footnoteReference", {{"footnoteId", "f"}, {"footnoteNumber", "1"}}}}));
    Value footnoted = body(Value::array({para(refs)}));
    footnoted["footnotes"] = Value::object({{"f", {{"content", text(std::string(1000, 'F'))}}}});
    expect_limit(footnoted, Value::object({{"max_output_bytes", 100000}}), "(limit max_output_bytes=100000;");

    // Written as raw text so the bracket nesting reaches the JSON reader itself; the test expects
    // it to fail with kind RecursionError.
    const std::string deep = "{\"body\": {\"content\": [" + std::string(20000, '[') + std::string(20000, ']') + "]}}";
    std::ofstream(f.dir.file("deep.json")) << deep;
    try {
        GoogleDocsJSONLoader().load(f.dir.file("deep.json"));
        ADD_FAILURE() << "no error";
    } catch (const qavo::support::Error& e) {
        EXPECT_STREQ(e.kind_name(), "RecursionError");
    }
}

TEST(GoogleDocsJSONLoader, InlineAndPositionedImagesAndCharts) {
    Fixture f;
    std::vector<std::string> fetched;
    // The injected fetcher records each requested URL and fails only for the "fail" address.
    GoogleDocsJSONLoader loader([&](const std::string& url, const std::string&) -> std::optional<std::string> {
        fetched.push_back(url);
        if (url == "https://img/fail") return std::nullopt;
        return std::string("\x89PNG\r\n\x1a\nbody");
    });
    Value inline_objects = Value::parse(R"({
        "i1":{"inlineObjectProperties":{"embeddedObject":{"title":"T","description":"D","imageProperties":{"contentUri":"https://img/1"}}}},
        "bad":{"inlineObjectProperties":{"embeddedObject":{"imageProperties":{"contentUri":"https://img/fail"}}}},
        "chart":{"inlineObjectProperties":{"embeddedObject":{"title":"Sales","imageProperties":{"contentUri":"https://img/c"},
                 "linkedContentReference":{"sheetsChartReference":{"spreadsheetId":"abc"}}}}}})");
    Value positioned = Value::parse(R"({"p1":{"positionedObjectProperties":{"embeddedObject":{"imageProperties":{"contentUri":"https://img/2"}}}}})");
    Value body = Value::array({
        para(Value::array({run("Hello"), Value::parse(R"({"inlineObjectElement":{"inlineObjectId":"i1"}})"), run("\n")})),
        para(Value::array({Value::parse(R"({"inlineObjectElement":{"inlineObjectId":"bad"}})"), run("\n")})),
        para(Value::array({Value::parse(R"({"inlineObjectElement":{"inlineObjectId":"chart"}})"), run("\n")})),
        para(Value::array({run("\n")}), Value::object({{"positionedObjectIds", Value::array({"p1"})}}))
    });
    Value doc = Value::object({{"inlineObjects", inline_objects}, {"positionedObjects", positioned}, {"body", {{"content", body}}}});
    Value out = loader.load(f.write("images.json", doc));
    // The chart's image URI is never fetched, and neither is any address not listed here. The
    // failed "bad" image is still attempted.
    EXPECT_EQ(fetched, (std::vector<std::string>{"https://img/1", "https://img/fail", "https://img/2"}));
    // Four elements: the Hello paragraph, an image element for i1, the chart paragraph and the
    // positioned image. The paragraph whose fetch failed yields nothing.
    ASSERT_EQ(out.size(), 4u);
    const Value& media = out[0]["metadata"]["media"][0];
    const std::string ref = "[" + media["media_id"].get<std::string>() + "]";
    // The inline image is replaced in the paragraph by its bracketed media id.
    EXPECT_EQ(out[0]["text"], "Hello" + ref);
    EXPECT_EQ(media["image_title"], "T");
    EXPECT_EQ(out[1]["structure"], "image");
    // i1 also gets its own image element, which appends title and description to the reference and
    // shares the same media entry.
    EXPECT_EQ(out[1]["text"], ref + " Title: T Description: D");
    EXPECT_EQ(out[1]["metadata"]["media"], Value::array({media}));
    EXPECT_FALSE(out[1]["metadata"].contains("named_style_type"));
    // A Sheets chart becomes a markdown link to its spreadsheet, built from spreadsheetId, with
    // the title as label.
    EXPECT_EQ(out[2]["text"], "[Sales](https://docs.google.com/spreadsheets/d/abc)");
    EXPECT_EQ(out[3]["structure"], "image");
    // A positioned object on an otherwise empty paragraph yields an image element holding only its
    // reference.
    EXPECT_EQ(out[3]["text"], "[" + out[3]["metadata"]["media"][0]["media_id"].get<std::string>() + "]");
}

TEST(GoogleDocsJSONLoader, ImageFetchIsGuarded) {
    // Addresses that are not http(s) are refused and return an empty optional.
    EXPECT_FALSE(GoogleDocsJSONLoader::_fetch_image("file:///etc/passwd", "o1"));
    EXPECT_FALSE(GoogleDocsJSONLoader::_fetch_image("ftp://host/x.png", "o1"));
    // Content is judged by its leading bytes: a PNG header, a JPEG start marker, or an svg tag
    // after leading whitespace. An HTML page is rejected.
    EXPECT_TRUE(GoogleDocsJSONLoader::_looks_like_image("\x89PNG\r\n\x1a\n...."));
    EXPECT_TRUE(GoogleDocsJSONLoader::_looks_like_image("\xff\xd8\xff\xe0"));
    EXPECT_TRUE(GoogleDocsJSONLoader::_looks_like_image("  <svg xmlns='http://www.w3.org/2000/svg'/>"));
    EXPECT_FALSE(GoogleDocsJSONLoader::_looks_like_image("<html><body>login</body></html>"));
}

TEST(GoogleDocsJSONLoader, FetchesAnImageAddressWrittenInCapitals) {
    qavo::testing::LoopbackHttpServer server(
        [](const qavo::testing::HttpExchange&) { return qavo::testing::HttpReply(200, "\x89PNG\r\n\x1a\nbody", "image/png"); });
    // Replaces the first four characters of the server URL with "HTTP", so the scheme check must
    // ignore case.
    const std::string address = "HTTP" + server.url().substr(4) + "/picture.png";
    EXPECT_EQ(GoogleDocsJSONLoader::_fetch_image(address, "o1", true), std::optional<std::string>("\x89PNG\r\n\x1a\nbody"));
    // Exactly one request reaches the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(GoogleDocsJSONLoader, SuggestionsReadAsExported) {
    Fixture f;
    // Suggested insertions are kept as exported text. The suggested style change on the last run
    // and the paragraph suggestion do not alter the output.
    Value body = Value::array({para(Value::array(
        {run("Kept "), run("inserted ", Value::parse(R"({"suggestedInsertionIds":["s1"]})")),
         run("text\n", Value::parse(R"({"suggestedTextStyleChanges":{"s2":{"textStyle":{"bold":true}}}})"))}),
        Value::parse(R"({"suggestedParagraphStyleChanges":{"s3":{}},"paragraphStyle":{"namedStyleType":"HEADING_1"}})"))});
    // The parsed element keeps the paragraph's HEADING_1 style.
    Value out = GoogleDocsJSONParser().parse(GoogleDocsJSONLoader().load(f.write("s.json", Value::object({{"body", {{"content", body}}}}))));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["text"], "Kept inserted text");
    EXPECT_EQ(out[0]["structure"], "heading 1");
}

TEST(GoogleDocsJSONParser, StylesAndBlankElements) {
    auto element = [](const std::string& text, const Value& structure, const Value& style) {
        // Builds an element with the given structure and named_style_type, leaving each out when
        // null.
        Value md = Value::object({{"source", "s"}, {"source_type", "google_docs"}, {"loaded_datetime", "d"}});
        if (!style.is_null()) md["named_style_type"] = style;
        Value e = Value::object({{"text", text}});
        if (!structure.is_null()) e["structure"] = structure;
        e["metadata"] = md;
        return e;
    };
    Value in = Value::array({element("t", "uncategorized", "TITLE"), element("s", "uncategorized", "SUBTITLE"),
                             element("h", "uncategorized", "HEADING_3"), element("l", "uncategorized", "heading_1"),
                             element("n", Value(), Value()), element("k", "header", "HEADING_1"),
                             element("k2", "heading 2", "NORMAL_TEXT"), element(" \n ", "table", Value())});
    Value out = GoogleDocsJSONParser().parse(in);
    std::vector<std::string> structures;
    for (const auto& e : out) structures.push_back(e["structure"].get<std::string>());
    // TITLE gives "title" and HEADING_3 "heading 3". SUBTITLE, the lower-case "heading_1" and the
    // element with no style all give "paragraph". An existing "header" or "heading 2" structure is
    // kept whatever the style. The whitespace-only table element is dropped, leaving seven.
    EXPECT_EQ(structures, (std::vector<std::string>{"title", "paragraph", "heading 3", "paragraph", "paragraph", "header", "heading 2"}));
    EXPECT_EQ(out[0]["metadata"]["named_style_type"], "TITLE");
    // The parser builds a new list; the input still holds all eight elements.
    EXPECT_EQ(in.size(), 8u);
}
