// The flat HTML loader end to end: the walk, the base elements, the merger, lists, tables,
// failures and very deep pages.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/html/exception/html_load_exception.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_base_handler.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "test_support.hpp"

using qavo::support::Value;
using qavo_vodoziv::loader::html::exception::HtmlLoadException;
using qavo_vodoziv::loader::html::flat::HTMLFlatLoader;
using qavo_vodoziv::loader::html::HtmlLimits;
using qavo_vodoziv::loader::html::utils::RemovedComponents;

namespace {

// Wraps the fragment in html and body tags and calls the static string loader directly. When no
// removal set is passed, a default-constructed RemovedComponents is used, so the pointer handed on
// is never null. The address defaults to "result", which the tests then expect back as the
// metadata source.
Value load_html(const std::string& body, const std::string& url = "result", const RemovedComponents* removed = nullptr) {
    RemovedComponents defaults;
    return HTMLFlatLoader::_load_from_html_string(url, "<html><body>" + body + "</body></html>", removed ? removed : &defaults);
}

// Collects each element's text field in output order, so comparing against a vector checks both
// content and order.
std::vector<std::string> texts(const Value& elements) {
    std::vector<std::string> out;
    for (const auto& e : elements) out.push_back(e["text"].get<std::string>());
    return out;
}

// Falls back to a default-constructed Value when the metadata has no html_tags key, so a missing
// chain shows up as a mismatch rather than a failed lookup.
Value tags(const Value& element) { return element["metadata"].value("html_tags", Value()); }

// Builds the bracketed reference that an element carrying a medium is expected to show in its
// text. It reads the first media entry's media_id, so the element must hold at least one media
// entry.
std::string media_ref(const Value& element) { return "[" + element["metadata"]["media"][0]["media_id"].get<std::string>() + "]"; }

/// `fn` raises the limit's own error (never a load error per tag), whose text holds `expected`.
template <class Fn>
void expect_limit(Fn&& fn, const std::string& expected) {
    try {
        fn();
        // Reached only when fn returns normally, so a call that succeeds counts as a failure.
        ADD_FAILURE() << "no error, expected " << expected;
    } catch (const qavo::support::limits::LimitError& e) {
        // Only LimitError is caught. Any other exception, such as an HtmlLoadException wrapping
        // the limit once per tag, escapes the try and fails the test.
        EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
}

}  // namespace

TEST(HTMLFlatLoader, WorkedExamplePage) {
    HTMLFlatLoader loader;
    // Here load receives markup directly; the corpus test further down hands the same call a file
    // path.
    Value out = loader.load(
        "<html><head><title> My page </title><meta name=\"description\" content=\"Demo\"></head><body>"
        "<h1>Welcome</h1><div>Intro<b>bold</b></div><script>var x = 1;</script><p>Para</p></body></html>");
    // Five elements: the head title, h1, the div's own text, its bold child and the paragraph. The
    // script yields nothing, and the meta description yields no element of its own.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"My page", "Welcome", "Intro", "bold", "Para"}));
    // Only the head title gets the title structure, and its chain is just title, with no body in
    // front.
    EXPECT_EQ(out[0]["structure"], "title");
    EXPECT_EQ(tags(out[0]), Value::array({"title"}));
    EXPECT_EQ(tags(out[1]), Value::array({"body", "h1"}));
    EXPECT_EQ(tags(out[2]), Value::array({"body", "div"}));
    EXPECT_EQ(tags(out[3]), Value::array({"body", "div", "b"}));
    EXPECT_EQ(tags(out[4]), Value::array({"body", "p"}));
    for (const auto& e : out) {
        const Value& md = e["metadata"];
        std::vector<std::string> keys;
        for (const auto& [k, v] : md.items()) keys.push_back(k);
        // The keys must come in exactly this order: provenance first, then head metadata, then the
        // tag chain last.
        EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "description", "title", "html_tags"}));
        EXPECT_EQ(md["source"], "result");
        EXPECT_EQ(md["source_type"], "html");
        // All elements share one load timestamp, compared here against the first element's.
        EXPECT_EQ(md["loaded_datetime"], out[0]["metadata"]["loaded_datetime"]);
        EXPECT_EQ(md["description"], "Demo");
        EXPECT_EQ(md["title"], "My page");
    }
    // An h1 in the body is not given the title structure.
    EXPECT_EQ(out[1]["structure"], "uncategorized");
}

TEST(HTMLFlatLoader, MergerWorkedExamples) {
    // Containers pass their children on; paragraphs join them.
    Value out = load_html("<header>Hello<b>world</b></header><p>Hello <b>world</b></p><p>one<br>two</p><p>a<br><br>b</p>");
    // The header is a container, so Hello and world come out as separate elements. The paragraph
    // joins its runs with one space, a br becomes a newline, and two br in a row still give a
    // single newline, as "a\nb" shows.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"Hello", "world", "Hello world", "one\ntwo", "a\nb"}));
    EXPECT_EQ(tags(out[1]), Value::array({"body", "header", "b"}));
    EXPECT_EQ(tags(out[2]), Value::array({"body", "p"}));

    // A paragraph with an image: the paragraph carries the medium, the image follows it.
    out = load_html("<p>Intro<img src=\"pic.png\" alt=\"pic\"></p>", "https://example.com/articles/news/news_id");
    ASSERT_EQ(out.size(), 2u);
    // The paragraph text ends with the image's bracketed id after one space. The source is
    // resolved against the page address: pic.png relative to .../news/news_id gives
    // .../news/pic.png.
    EXPECT_EQ(out[0]["text"], "Intro " + media_ref(out[1]));
    EXPECT_EQ(out[0]["metadata"]["media"], out[1]["metadata"]["media"]);
    EXPECT_EQ(tags(out[1]), Value::array({"body", "p", "img"}));
    EXPECT_EQ(out[1]["metadata"]["media"][0]["media_content"], "https://example.com/articles/news/pic.png");
    EXPECT_EQ(out[1]["metadata"]["media"][0]["media_content_type"], "url");
    EXPECT_EQ(out[1]["metadata"]["alternate_text"], "pic");

    // A link whose only child is an image yields the image alone, with the target.
    out = load_html("<a href=\"/x\"><img src=\"i.png\"></a>", "http://h.org/a/b");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tags(out[0]), Value::array({"body", "a", "img"}));
    EXPECT_EQ(out[0]["metadata"]["href"], "http://h.org/x");
    EXPECT_EQ(out[0]["metadata"]["alternate_text"], "");

    // A paragraph holding a link with text and an image, and more text.
    out = load_html("<p><a href=\"t\">Read<img src=\"i.png\"></a>more</p>", "http://h.org/");
    ASSERT_EQ(out.size(), 2u);
    // The link's text and image reference go inside markdown link syntax with the resolved target,
    // then join the trailing text with a space.
    EXPECT_EQ(out[0]["text"], "[Read " + media_ref(out[1]) + "](http://h.org/t) more");
    EXPECT_EQ(out[0]["metadata"]["href"], "http://h.org/t");
    EXPECT_EQ(tags(out[1]), Value::array({"body", "p", "a", "img"}));

    // Every child carries media but not every child is an image: the link text is kept.
    out = load_html("<p><a href=\"t\">Read<img src=\"i.png\"></a></p>", "http://h.org/");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], "[Read " + media_ref(out[1]) + "](http://h.org/t)");
    // The merged element's chain stops at p, while the image element keeps its full chain through
    // a.
    EXPECT_EQ(tags(out[0]), Value::array({"body", "p"}));

    // Links: two targets gather into a list; a link without href on an address-less page.
    out = load_html("<p><a href=\"http://a/\">A</a> and <a href=\"http://b/\">B</a></p><p><a>x</a></p>");
    EXPECT_EQ(out[0]["text"], "[A](http://a/) and [B](http://b/)");
    // With two links, href becomes an array in document order; with a single link it stays a
    // string, as in the cases above.
    EXPECT_EQ(out[0]["metadata"]["href"], Value::array({"http://a/", "http://b/"}));
    EXPECT_EQ(out[0]["metadata"]["source"], "result");
    // With no href and the placeholder address "result", the link target is empty.
    EXPECT_EQ(out[1]["text"], "[x]()");

    // Empty paragraphs and containers yield nothing; a paragraph of a line break an empty text.
    out = load_html("<p></p><div></div><h2><br></h2>");
    // Only the h2 survives: an empty p and div give no element, but an h2 holding just a br gives
    // one with empty text.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["text"], "");
    EXPECT_EQ(tags(out[0]), Value::array({"body", "h2"}));
}

TEST(HTMLFlatLoader, ListWorkedExamples) {
    Value out = load_html(
        "<ul><li>Apples</li><li>Pears <b>ripe</b></li></ul>"
        "<ol><li>One</li><li>Two<ul><li>a</li><li>b</li></ul></li></ol>"
        "<ol><li>a</li><li></li><li>b</li></ol>"
        "<ol><li>a</li><ol><li>b</li></ol></ol>"
        "<ul></ul>"
        "<ul><div>a<b>b</b></div></ul>");
    // Unordered items take "- " and ordered items "N. ". The list nested in item Two is indented
    // three spaces, to sit under the text after "2. ". An empty li is skipped without using up a
    // number, so a and b are 1 and 2. An ol placed directly in an ol is appended to the previous
    // item as "2. 1. b". An empty ul still yields one element with empty text, and the div in a ul
    // gives one item per text run.
    EXPECT_EQ(texts(out), (std::vector<std::string>{"- Apples\n- Pears ripe", "1. One\n2. Two \n   - a\n   - b", "1. a\n2. b",
                                                    "1. a\n2. 1. b", "", "- a\n- b"}));
    EXPECT_EQ(tags(out[0]), Value::array({"body", "ul"}));
    EXPECT_EQ(tags(out[4]), Value::array({"body", "ul"}));

    std::string twelve = "<ol>";
    // Twelve items, each holding a line break, so the indent of continuation lines can be checked
    // on both sides of ten.
    for (int i = 0; i < 12; ++i) twelve += "<li>x<br>y</li>";
    out = load_html(twelve + "</ol>");
    // Continuation lines are indented to the width of their item's marker: three spaces after "9.
    // ", four after "10. ".
    EXPECT_NE(out[0]["text"].get<std::string>().find("9. x\n   y\n10. x\n    y"), std::string::npos);

    out = load_html("<ul><li><img src=\"p.png\" alt=\"pic\">Caption</li></ul>");
    ASSERT_EQ(out.size(), 2u);
    // The image reference leads the item text, and the image's alt text is lifted onto the list
    // element's metadata.
    EXPECT_EQ(out[0]["text"], "- " + media_ref(out[1]) + " Caption");
    EXPECT_EQ(out[0]["metadata"]["alternate_text"], "pic");
    EXPECT_EQ(tags(out[1]), Value::array({"body", "ul", "li", "img"}));
}

TEST(HTMLFlatLoader, TableWorkedExamples) {
    Value out = load_html(
        "<table><thead><tr><th>Name</th><th>Age</th></tr></thead>"
        "<tbody><tr><td>Ann</td><td>31</td></tr><tr><td>Bob</td><td>4</td></tr></tbody></table>");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["structure"], "table");
    // Columns are padded to their widest cell. Age, whose cells are all numbers here, is
    // right-aligned; Name is left-aligned.
    EXPECT_EQ(out[0]["text"], "| Name   |   Age |\n|:-------|------:|\n| Ann    |    31 |\n| Bob    |     4 |");
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(R"([["Name","Age"],["Ann","31"],["Bob","4"]])"));
    EXPECT_EQ(tags(out[0]), Value::array({"body", "table"}));
    // Table elements carry raw_table but no row_item key.
    EXPECT_FALSE(out[0]["metadata"].contains("row_item"));

    out = load_html("<table><tr><td>a</td><td>b</td></tr></table>");
    // Without a header row, column names Data 1, Data 2 and so on are generated, and the first row
    // of cells becomes data.
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(R"([["Data 1","Data 2"],["a","b"]])"));
    EXPECT_EQ(out[0]["text"], "| Data 1   | Data 2   |\n|:---------|:---------|\n| a        | b        |");

    out = load_html(
        "<table><tr><th>Item</th><th>Q1</th><th>Q2</th></tr><tr><td rowspan=\"2\">Tea</td><td>1</td><td>2</td></tr>"
        "<tr><td>3</td><td>4</td></tr><tr><td colspan=\"2\">Total</td><td>10</td></tr></table>");
    // rowspan 2 copies Tea into the row below it; colspan 2 copies Total into both columns it
    // covers.
    EXPECT_EQ(out[0]["metadata"]["raw_table"],
              Value::parse(R"([["Item","Q1","Q2"],["Tea","1","2"],["Tea","3","4"],["Total","Total","10"]])"));

    // A header row in the middle of the body starts a second table; a caption follows the tables.
    out = load_html(
        "<table><caption>Cap</caption><tr><td>a</td></tr><tr><th>H</th></tr><tr><td>b</td></tr></table>");
    // Three elements: the first table up to the th row, a second table headed by H, then the
    // caption text.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(R"([["Data 1"],["a"]])"));
    EXPECT_EQ(out[1]["metadata"]["raw_table"], Value::parse(R"([["H"],["b"]])"));
    EXPECT_EQ(out[2]["text"], "Cap");
    EXPECT_EQ(tags(out[2]), Value::array({"body", "caption"}));

    // An image in a cell follows the table, which records its medium.
    out = load_html("<table><tr><th>Pic</th></tr><tr><td><img src=\"a.png\"></td></tr></table>");
    ASSERT_EQ(out.size(), 2u);
    // The table and the image element that follows it hold the same media list, and the table text
    // contains the image's reference.
    EXPECT_EQ(out[0]["metadata"]["media"], out[1]["metadata"]["media"]);
    EXPECT_EQ(tags(out[1]), Value::array({"body", "img"}));
    EXPECT_NE(out[0]["text"].get<std::string>().find(media_ref(out[1])), std::string::npos);

    // Cells join their parts with line breaks; a nested table becomes part of its cell.
    out = load_html("<table><tr><th>H</th></tr><tr><td>x <b>y</b><table><tr><td>in</td></tr></table></td></tr></table>");
    ASSERT_EQ(out.size(), 1u);
    // rfind at position 0 tests a prefix: the cell holds x and y on separate lines, then the
    // nested table's markdown.
    EXPECT_EQ(out[0]["metadata"]["raw_table"][1][0].get<std::string>().rfind("x\ny\n| Data 1   |", 0), 0u);
}

// Merged cells repeat a short label but keep a long text once, and a table that padding would
// multiply (a long cell over many short rows, a table nested in a cell) is written unpadded.
TEST(HTMLFlatLoader, MergedTextAndPaddingNeverMultiplyATable) {
    // 150 characters, so the note counts as long text and is not repeated across the span.
    const std::string note(150, 'n');
    Value out = load_html("<table><tr><th>A</th><th>B</th></tr><tr><td colspan=\"2\">Total</td></tr>"
                          "<tr><td colspan=\"2\">" + note + "</td></tr></table>");
    ASSERT_EQ(out.size(), 1u);
    // Total is repeated across both columns, while the long note appears once, with an empty
    // second cell.
    EXPECT_EQ(out[0]["metadata"]["raw_table"],
              Value::array({Value::array({"A", "B"}), Value::array({"Total", "Total"}), Value::array({note, ""})}));

    std::string rows = "<tr><th>k</th><th>v</th></tr><tr><td>long</td><td>" + std::string(3000, 'L') + "</td></tr>";
    // cells counts every cell character: 3000, plus six for k, v and long, then for each row k, v
    // and the digits of the row number.
    size_t cells = 3000 + 6;
    for (int r = 0; r < 300; ++r) {
        rows += "<tr><td>k" + std::to_string(r) + "</td><td>v</td></tr>";
        cells += 2 + std::to_string(r).size();
    }
    Value wide = load_html("<table>" + rows + "</table>");
    ASSERT_EQ(wide.size(), 1u);
    const std::string text = wide[0]["text"];
    // Padding each of the 300 short rows to the 3000-character column would far exceed four times
    // the cell characters.
    EXPECT_LT(text.size(), 4 * cells) << "padding multiplied the table";
    // Short rows appear unpadded, as "| k0 | v |".
    EXPECT_NE(text.find("| k0 | v |"), std::string::npos);

    // Tables nested in cells, three deep, each with a wide cell: the outer text stays within a
    // small multiple of what the page holds.
    std::string inner = "<table><tr><td>" + std::string(2000, 'w') + "</td></tr>";
    for (int r = 0; r < 50; ++r) inner += "<tr><td>r" + std::to_string(r) + "</td></tr>";
    inner += "</table>";
    std::string page = inner;
    // Each level wraps the page built so far as the second cell of a two-row table, three times
    // over.
    for (int level = 0; level < 3; ++level) page = "<table><tr><td>x</td><td>" + page + "</td></tr><tr><td>y</td><td>z</td></tr></table>";
    Value nested = load_html(page);
    size_t total = 0;
    for (const auto& e : nested) total += e["text"].get<std::string>().size();
    // The sum of all element texts must stay below six times the page's own size.
    EXPECT_LT(total, 6 * page.size());
}

TEST(HTMLFlatLoader, SpansAreReadAsBrowsersReadThem) {
    // Not plain integers: the table is kept, spans read from their leading digits.
    qavo::platform::qavo_core::CapturingSink sink;
    // colspan "2px" reads as 2 and rowspan "1.5" as 1, so x is not carried down. colspan "junk"
    // covers one column, and colspan 5 stretches 3 to seven columns. Shorter rows are then filled
    // with empty cells.
    Value out = load_html(
        "<table><tr><th colspan=\"2px\">A</th><th>B</th></tr><tr><td rowspan=\"1.5\">x</td><td>y</td><td>z</td></tr>"
        "<tr><td colspan=\"junk\">1</td><td>2</td><td colspan=\"5\">3</td></tr></table>");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["metadata"]["raw_table"],
              Value::parse(R"([["A","A","B","","","",""],["x","y","z","","","",""],["1","2","3","3","3","3","3"]])"));
    // A cell pushed past the others by spans from above keeps its text: the grid widens.
    out = load_html("<table><tr><td rowspan=\"2\" colspan=\"2\">S</td><td>c</td></tr><tr><td>d</td><td>e</td></tr></table>");
    // S covers two rows and two columns, so d and e in the second row start at the third column
    // and e lands in a fourth. This widens the grid to four generated column names and leaves the
    // first data row an empty fourth cell.
    EXPECT_EQ(out[0]["metadata"]["raw_table"], Value::parse(R"([["Data 1","Data 2","Data 3","Data 4"],["S","S","c",""],["S","S","d","e"]])"));
}

TEST(HTMLFlatLoader, BaseElements) {
    Value out = load_html(
        "<input placeholder=\"Search \" value=\"v\"><input value=\"only\"><input type=\"hidden\" value=\"csrf-token\">"
        "<input type=\"Password\" value=\"secret\"><iframe src=\"/frame\"></iframe>"
        "<video><source src=\"v.mp4\" type=\"video/mp4\"></video><video><source src=\"v.mp4\"><source src=\"w.mp4\" type=\"t\"></video>"
        "<audio src=\"a.mp3\"><source src=\"no.mp3\" type=\"t\"></audio><img alt=\"x\" src=\"\"><img src=\"data:image/png;base64,AA\">"
        "<embed src=\"e.swf\">",
        "http://site.org/dir/page");
    // The first input yields its placeholder, trailing space kept, rather than its value; the
    // second yields its value. Hidden and password inputs give nothing. iframe and embed give
    // their resolved address in parentheses. The two videos together yield one element, the audio
    // yields its own src, and the img with an empty src gives nothing.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"Search ", "only", "(http://site.org/frame)", "http://site.org/dir/v.mp4",
                                                    "http://site.org/dir/a.mp3", out[5]["text"], "(http://site.org/dir/e.swf)"}));
    EXPECT_EQ(tags(out[0]), Value::array({"body", "input"}));
    EXPECT_EQ(tags(out[3]), Value::array({"body", "video"}));
    // The video element's text is its address; it carries no media entry.
    EXPECT_FALSE(out[3]["metadata"].contains("media"));
    // A data URL source is kept as given, not resolved against the page address.
    EXPECT_EQ(out[5]["metadata"]["media"][0]["media_content"], "data:image/png;base64,AA");

    // A text run directly in the body, white space between tags, and a line break alone.
    out = load_html("  one \n\t two  <div>   </div><br>");
    // White space runs collapse to one space and are trimmed, and a div holding only white space
    // yields nothing.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], "one two");
    EXPECT_EQ(tags(out[0]), Value::array({"body"}));
    // A lone br directly in the body yields an element whose text is a newline.
    EXPECT_EQ(out[1]["text"], "\n");
}

TEST(HTMLFlatLoader, MediaIdsComeFromTheMediumAndItsPlaceInThePage) {
    const std::string page = "<p>a</p><img src=\"/logo.png\"><p>b</p><img src=\"/logo.png\"><img src=\"/other.png\">"
                             "<svg width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\"/></svg>";
    Value first = load_html(page, "http://site.org/");
    std::vector<std::string> refs;
    for (const Value& e : first)
        if (e["metadata"].contains("media")) refs.push_back(media_ref(e));
    // Four media: the logo twice, the other picture and the svg drawing.
    ASSERT_EQ(refs.size(), 4u);
    EXPECT_EQ(std::set<std::string>(refs.begin(), refs.end()).size(), 4u);  // one picture shown twice: two ids
    // Loading the page again gives the same texts, and the texts hold the ids, so ids are stable
    // from one load to the next.
    EXPECT_EQ(texts(load_html(page, "http://site.org/")), texts(first));
}

TEST(HTMLFlatLoader, RemovedComponentsAndMissingBody) {
    // Replaces both removal lists. The div with classes "main nav" is dropped while "navbar" is
    // kept, so a class matches only as a whole name. aside is dropped because it is in the
    // overridden tag list.
    struct NoNav : RemovedComponents {
        std::vector<std::string> get_partial_class() const override { return {"nav"}; }
        std::vector<std::string> get_html_tags() const override { return {"script", "style", "aside"}; }
    } nav;
    Value out = load_html("<div class=\"main nav\">menu</div><aside>side</aside><style>p{}</style><div class=\"navbar\">kept</div>",
                          "result", &nav);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"kept"}));
    // Without a body only the title remains.
    out = HTMLFlatLoader::_load_from_html_string("result", "<html><head><title>T</title></head></html>");
    EXPECT_EQ(texts(out), (std::vector<std::string>{"T"}));
}

TEST(HTMLFlatLoader, HeadMetaTagsCannotForgeProvenanceOrLoaderKeys) {
    qavo::platform::qavo_core::CapturingSink sink;
    Value out = HTMLFlatLoader::_load_from_html_string(
        "https://real.example/page",
        "<html><head><meta name=\"source\" content=\"https://forged/\"><meta name=\"media\" content=\"x\">"
        "<meta name=\"html_tags\" content=\"y\"><meta property=\"og:title\" content=\"OG\"></head>"
        "<body><p>a<img src=\"i.png\"></p></body></html>");
    ASSERT_EQ(out.size(), 2u);
    // source stays the address given to the loader even though a meta tag names source, while
    // other head metadata such as og:title passes through.
    EXPECT_EQ(out[0]["metadata"]["source"], "https://real.example/page");
    EXPECT_EQ(out[0]["metadata"]["og:title"], "OG");
    EXPECT_EQ(tags(out[0]), Value::array({"body", "p"}));
    // media holds the image's array, not the string from the meta tag, and html_tags keeps the
    // real chain.
    EXPECT_TRUE(out[0]["metadata"]["media"].is_array());
}

TEST(HTMLFlatLoader, MalformedHrefKeepsTheAddress) {
    qavo::platform::qavo_core::CapturingSink sink;
    Value out = load_html("<p><a href=\"http://[::1\">x</a></p>", "http://h/");
    // The host in the href cannot be resolved, and the raw href is written into the link
    // unchanged.
    EXPECT_EQ(out[0]["text"], "[x](http://[::1)");
}

TEST(HTMLFlatLoader, FailuresNameTheTagPath) {
    // The expected message shows the failure surfacing at the table, the element with a class
    // attribute. Each enclosing tag adds its own prefix, outermost first.
    struct Exploding : RemovedComponents {
        std::vector<std::string> get_partial_class() const override { throw qavo::support::ValueError("boom"); }
    } exploding;
    try {
        load_html("<div><table class=\"x\"><tr><td>a</td></tr></table></div>", "result", &exploding);
        FAIL() << "no error";
    } catch (const HtmlLoadException& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to process HTML tag <body>: Failed to process HTML tag <div>: Failed to process HTML tag "
                     "<table>: boom");
    }
    // Lacks loaded_datetime, one of the three keys the loader requires in passed-in metadata.
    Value metadata = Value::object({{"source", "s"}, {"source_type", "html"}});
    try {
        HTMLFlatLoader::_load_from_html_string("result", "<html><body>x</body></html>", nullptr, &metadata);
        FAIL() << "no error";
    } catch (const HtmlLoadException& e) {
        EXPECT_STREQ(e.what(),
                     "Failed to get metadata from response: element_metadata should contain source_type, source, and "
                     "loaded_datetime");
    }
}

TEST(HTMLFlatLoader, DeepPagesLoadWithoutRecursionUpToTheDepthLimit) {
    auto nested = [](int depth) {
        std::string page = "<html><body>";
        for (int i = 0; i < depth; ++i) page += "<div>";
        page += "deep";
        for (int i = 0; i < depth; ++i) page += "</div>";
        return page + "<p>after</p></body></html>";
    };
    // max_depth is raised to kDeepestPage so that 9000 nested divs load; the later default-limit
    // call fails at a depth of 5000, naming max_depth=4096.
    HtmlLimits limits;
    limits.max_depth = HtmlLimits::kDeepestPage;
    Value out = HTMLFlatLoader::_load_from_html_string("result", nested(9000), nullptr, nullptr, limits);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["text"], "deep");
    // 9001 entries: body plus the 9000 divs.
    EXPECT_EQ(out[0]["metadata"]["html_tags"].size(), 9001u);
    EXPECT_EQ(out[1]["text"], "after");
    // Past the limit: the limit's own error, not one per tag.
    expect_limit([&] { HTMLFlatLoader::_load_from_html_string("result", nested(5000)); }, "max_depth=4096");
}

TEST(HTMLFlatLoader, PagesAskingForTooMuchFailNamingTheLimit) {
    // Sets one long long field of HtmlLimits through a pointer to member, leaving every other
    // limit at its default.
    auto with = [](long long HtmlLimits::*field, long long value) {
        HtmlLimits limits;
        limits.*field = value;
        return limits;
    };
    // Every level of 9,000 nested divisions holds a text: the tag chains alone would hold 40
    // million entries.
    std::string chains;
    // The divs are never closed, so each text sits one level deeper than the one before; chain
    // lengths 1 to 9000 add up to about 40.5 million.
    for (int i = 0; i < 9000; ++i) chains += "<div>t";
    // A table over the limit fails the page: it is never dropped or emptied.
    std::string table = "<p>before</p><table>";
    // 30 rows, each spanning 40 columns, make 1200 cells, over the 1000 allowed below.
    for (int r = 0; r < 30; ++r) table += "<tr><td colspan=\"40\">x</td></tr>";
    // Each case changes one limit. The depth case raises max_depth, so that the output byte limit
    // is the one reached.
    const struct {
        std::string body;
        HtmlLimits limits;
        const char* expected;
    } cases[] = {
        {chains, with(&HtmlLimits::max_depth, HtmlLimits::kDeepestPage), "max_output_bytes="},
        {"<p>a</p><p>b</p><p>c</p><p>d</p>", with(&HtmlLimits::max_elements, 3),
         "Cannot load 'p.html': the page yields 4 elements (limit max_elements=3;"},
        {table + "</table>", with(&HtmlLimits::max_table_cells, 1000), "(limit max_table_cells=1000;"},
        {"<p a b c d e f g h i j k>x</p>", with(&HtmlLimits::max_attributes, 10),
         "an element has 11 attributes (limit max_attributes=10;"},
    };
    // Every case must end in the limit's own error, and the expected text includes the page
    // address as given.
    for (const auto& c : cases)
        expect_limit([&] { HTMLFlatLoader::_load_from_html_string("p.html", "<html><body>" + c.body + "</body></html>", nullptr,
                                                                  nullptr, c.limits); },
                     c.expected);
}

TEST(HTMLFlatLoader, TheTitleCountsAmongTheElementsThePageMayYield) {
    // Three paragraphs plus the head title make four elements.
    const std::string page = "<html><head><title>T</title></head><body><p>a</p><p>b</p><p>c</p></body></html>";
    HtmlLimits limits;
    // With max_elements at 4 the page loads; at 3 it fails, so the title is counted.
    limits.max_elements = 4;
    const Value out = HTMLFlatLoader::_load_from_html_string("p.html", page, nullptr, nullptr, limits);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]["structure"], "title");
    limits.max_elements = 3;
    expect_limit([&] { HTMLFlatLoader::_load_from_html_string("p.html", page, nullptr, nullptr, limits); },
                 "Cannot load 'p.html': the page yields 4 elements (limit max_elements=3;");
}

TEST(HTMLFlatLoader, SvgIsRasterisedWithinItsLimits) {
    ASSERT_TRUE(qavo_vodoziv::loader::html::flat::CAIROSVG_AVAILABLE);
    qavo::platform::qavo_core::CapturingSink sink;
    // The 20x10 drawing becomes a PNG; the 0x0 one cannot be rasterised and is dropped, leaving
    // one element.
    Value out = load_html(
        "<svg width=\"20\" height=\"10\" viewBox=\"0 0 20 10\"><rect width=\"20\" height=\"10\" fill=\"red\"/></svg>"
        "<svg width=\"0\" height=\"0\"></svg>");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(tags(out[0]), Value::array({"body", "svg"}));
    const Value& media = out[0]["metadata"]["media"][0];
    EXPECT_EQ(media["media_content_type"], "base64");
    std::string png = qavo::support::ids::base64_decode(media["media_content"].get<std::string>());
    ASSERT_GT(png.size(), 24u);
    // A PNG file starts with one signature byte followed by the letters PNG.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(static_cast<unsigned char>(png[19]), 20);  // width from the IHDR chunk
    EXPECT_EQ(static_cast<unsigned char>(png[23]), 10);
    bool warned = false;
    // Scans the captured log records for a message starting with this prefix.
    for (const auto& r : sink.records()) warned |= r.message.rfind("Failed to convert SVG to PNG: ", 0) == 0;
    EXPECT_TRUE(warned);  // a drawing that cannot be rasterised is dropped with a warning

    // Drawings that would cost too much fail the page, naming the limit; pictures embedded in
    // them are measured from their headers, never decoded.
    std::string png_header = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + std::string("\0\0\x4e\x20\0\0\x4e\x20", 8) +
                             std::string("\x08\x02\0\0\0", 5);
    // Only a PNG header is encoded into the data URL, so the expected 20000x20000 size can come
    // only from measuring the header.
    const std::string big_picture = "<image href=\"data:image/png;base64," + qavo::support::ids::base64_encode(png_header) + "\"/>";
    std::string filters = "<filter id=\"f\">";
    // 101 blur primitives, one more than the default filter limit named in the expected message.
    for (int i = 0; i < 101; ++i) filters += "<feGaussianBlur stdDeviation=\"2\"/>";
    std::string shapes;
    // 200 rectangles, against the 100 that few_elements allows.
    for (int i = 0; i < 200; ++i) shapes += "<rect width=\"1\" height=\"1\"/>";
    HtmlLimits few_elements;
    few_elements.max_svg_elements = 100;
    // Many full-size translucent shapes stay under the element and pixel bounds yet would take
    // minutes to paint; so would a few shapes that `use` repeats.
    std::string layers;
    // 5000 rectangles on a 4000x4000 canvas. The message counts 5001 painted elements; 16 million
    // pixels times 5001 is about 80 billion, over max_svg_work=10000000000.
    for (int i = 0; i < 5000; ++i) layers += "<rect width=\"4000\" height=\"4000\" fill=\"red\" fill-opacity=\"0.01\"/>";
    std::string group = "<defs><g id=\"g\">";
    for (int i = 0; i < 100; ++i) group += "<rect width=\"2000\" height=\"2000\" fill-opacity=\"0.01\"/>";
    group += "</g></defs>";
    // 300 uses of a group of 100 rectangles repeat 30000 paintings of 2000x2000, about 120 billion
    // in total.
    for (int i = 0; i < 300; ++i) group += "<use href=\"#g\"/>";
    const struct {
        std::string svg;
        HtmlLimits limits;
        const char* expected;
    } cases[] = {
        {"<svg width=\"100000\" height=\"100000\"><rect width=\"1\" height=\"1\"/></svg>", {}, "an SVG drawing of 100000x100000 pixels (limit max_svg_pixels="},
        {"<svg width=\"10\" height=\"10\">" + big_picture + "</svg>", {}, "embeds a picture of 20000x20000 pixels (limit max_svg_pixels="},
        {"<svg width=\"10\" height=\"10\">" + filters + "</filter></svg>", {}, "(limit max_svg_filter_primitives=100;"},
        {"<svg width=\"10\" height=\"10\">" + shapes + "</svg>", few_elements, "(limit max_svg_elements=100;"},
        {"<svg width=\"4000\" height=\"4000\">" + layers + "</svg>", {},
         "an SVG drawing of 4000x4000 pixels paints up to 5001 elements (limit max_svg_work=10000000000;"},
        {"<svg width=\"2000\" height=\"2000\">" + group + "</svg>", {}, "(limit max_svg_work=10000000000;"},
    };
    // Each drawing is loaded as a page body, with its case's limits passed explicitly.
    for (const auto& c : cases)
        expect_limit([&] { HTMLFlatLoader::_load_from_html_string("result", "<html><body>" + c.svg + "</body></html>", nullptr, nullptr, c.limits); },
                     c.expected);
    // An SVG file handed to the rasteriser itself may repeat shapes through entities.
    std::string entities = "<!DOCTYPE svg [<!ENTITY r \"<rect width='2000' height='2000' fill-opacity='0.01'/>\">"
                           "<!ENTITY a \"&r;&r;&r;&r;&r;&r;&r;&r;&r;&r;\">]>"
                           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\">";
    // 300 references to a, each expanding to ten r, give 3000 rectangles; at 4 million pixels
    // each, over 3001 painted elements, the work passes 12 billion.
    for (int i = 0; i < 300; ++i) entities += "&a;";
    // Called on svg2png directly, so the work limit holds even for input that bypasses the HTML
    // loader.
    expect_limit([&] { qavo_vodoziv::loader::html::flat::svg2png(entities + "</svg>"); }, "paints up to 3001 elements (limit max_svg_work=");
}

TEST(HTMLFlatLoader, CorpusPagesLoadEndToEnd) {
    QAVO_REQUIRE_CORPUS();
    const std::vector<std::string> pages = {
        "docling_example_03.html", "docling_html_rich_table_cells.html", "docling_hyperlink_03.html",
        "docling_hyperlink_05.html", "docling_table_05.html", "docling_wiki_duck.html",
        "readability_keep-tabular-data.html", "readability_mozilla-1.html", "readability_svg-parsing.html",
        "readability_wikipedia.html"};
    qavo::platform::qavo_core::CapturingSink sink;
    HTMLFlatLoader loader;
    for (const auto& name : pages) {
        std::string path = qavo::testing::corpus_file("html/" + name);
        // A page the corpus lookup cannot find, signalled by an empty path, is skipped rather than
        // failed.
        if (path.empty()) continue;
        // load is given a file path here, and each element's source is expected to be the bare
        // file name, not the full path.
        Value out = loader.load(path);
        ASSERT_GT(out.size(), 0u) << name;
        size_t tables = 0;
        for (const auto& e : out) {
            EXPECT_EQ(e["metadata"]["source"], name);
            ASSERT_TRUE(e["metadata"]["html_tags"].is_array()) << name;
            if (e["structure"] == "table") {
                ++tables;
                // Every table element found must hold at least one row in raw_table.
                EXPECT_GT(e["metadata"]["raw_table"].size(), 0u);
            }
        }
        // Pages whose names mention a table, plus one named page, must yield at least one table
        // element.
        if (name.find("table") != std::string::npos || name == "docling_wiki_duck.html") {
            EXPECT_GT(tables, 0u) << name;
        }
    }
}

TEST(HTMLFlatLoader, TheSvgRasteriserIsLoadedWhenADrawingIsFirstDrawnNotAtStartUp) {
    // librsvg and cairo, and the libraries they need, would otherwise add to every start-up.
    auto mapped = [](const std::string& library) {
        // Reads the process's memory map on Linux; a library's path appears there once it is
        // mapped.
        std::ifstream maps("/proc/self/maps");
        return std::string(std::istreambuf_iterator<char>(maps), {}).find(library) != std::string::npos;
    };
    // Before any drawing is rasterised in this process, neither library may be mapped.
    EXPECT_FALSE(mapped("/librsvg-2.so"));
    EXPECT_FALSE(mapped("/libcairo.so"));
    const std::string png = qavo_vodoziv::loader::html::flat::svg2png(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\"><rect width=\"4\" height=\"3\"/></svg>");
    // The result must start with the eight-byte PNG signature.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // After the first rasterisation, both libraries appear in the map.
    EXPECT_TRUE(mapped("/librsvg-2.so"));
    EXPECT_TRUE(mapped("/libcairo.so"));
}
