// Page utilities, removed components, text cleaning, the table grid builder and the base loader.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/html/exception/html_load_exception.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/loader/html/html_base_loader.hpp"
#include "qavo_vodoziv/loader/html/html_limits.hpp"
#include "qavo_vodoziv/loader/html/utils/flat_table_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"
#include "qavo_vodoziv/loader/html/utils/string_utils.hpp"
#include "qavo_vodoziv/utils/html_constants.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"
#include "test_support.hpp"

using qavo::platform::qavo_core::CapturingSink;
using qavo::support::Value;
namespace html = qavo_vodoziv::loader::html;
using html::HtmlPage;
using html::utils::FlatTableUtils;
using html::utils::RemovedComponents;
using html::utils::StringUtils;
using html::utils::TableCell;
using html::utils::TableRow;

namespace {
using qavo::testing::write_file;
}  // namespace

TEST(HtmlConstants, StructuresAndVocabulary) {
    using qavo_vodoziv::utils::html_constants::Structure;
    namespace hc = qavo_vodoziv::utils::html_constants;
    // Heading tags h1 to h6 and svg map to structure names. The lookup is case-sensitive, and tags
    // without a structure give nullopt.
    EXPECT_EQ(Structure::get_structure("h1"), "heading 1");
    EXPECT_EQ(Structure::get_structure("h6"), "heading 6");
    EXPECT_EQ(Structure::get_structure("svg"), "image");
    EXPECT_EQ(Structure::get_structure("h7"), std::nullopt);
    EXPECT_EQ(Structure::get_structure("H1"), std::nullopt);
    EXPECT_EQ(Structure::get_structure("p"), std::nullopt);
    // Index 0 of the heading table is empty, so index n stands for heading n.
    EXPECT_FALSE(hc::HTMLTags::H[0].has_value());
    EXPECT_EQ(hc::MetaDataKeys::HTTP_EQUIV, "http_equiv");
    EXPECT_EQ(hc::FORMATTING_TAGS.back().second, "> {}");
    EXPECT_EQ(hc::FORMATTING_TAGS[6].second, "\"{}\"");
}

TEST(RemovedComponents, TagsAndClasses) {
    RemovedComponents defaults;
    // The default set removes script whatever its class, but the tag match is case-sensitive.
    EXPECT_TRUE(RemovedComponents::is_removed_component("script", "x", &defaults));
    EXPECT_FALSE(RemovedComponents::is_removed_component("SCRIPT", std::nullopt, &defaults));
    // A null components pointer removes nothing here.
    EXPECT_FALSE(RemovedComponents::is_removed_component("script", std::nullopt, nullptr));
    struct Partial : RemovedComponents {
        std::vector<std::string> get_partial_class() const override { return {"nav"}; }
        std::vector<std::string> get_full_class() const override { return {"nav main"}; }
    } custom;
    // The partial class "nav" matches only a whole white-space-separated word, so "main nav" is
    // removed but "navbar" and "main-nav" are not. An empty class removes nothing.
    for (const auto& [cls, removed] : std::vector<std::pair<std::string, bool>>{
             {"nav main", true}, {"main nav", true}, {"navbar", false}, {"main-nav", false}, {"", false}})
        EXPECT_EQ(RemovedComponents::is_removed_component("div", cls, &custom), removed) << cls;
    // A class made only of blanks holds no word to match.
    EXPECT_FALSE(RemovedComponents::check_list_in_substring("  ", {"nav"}));
}

TEST(StringUtils, CleaningAndSmallOperations) {
    // Runs of white space collapse to one space, and both ends are trimmed.
    EXPECT_EQ(StringUtils::clean_text("  a\n\n b\t c  "), "a b c");
    // Multi-byte white space is collapsed the same way as ASCII blanks.
    EXPECT_EQ(StringUtils::clean_text("a\xC2\xA0\xE2\x80\x83" "b"), "a b");
    EXPECT_EQ(StringUtils::clean_text(" \n "), "");
    // Python's white space includes the separators U+001C..U+001F and U+0085, not U+200B; a
    // stray byte is kept as it is.
    EXPECT_EQ(StringUtils::clean_text("x\x1c\x1fy\xC2\x85z\xE2\x80\x8Bw \xFF v"), "x y z\xE2\x80\x8Bw \xFF v");
    EXPECT_EQ(StringUtils::clean_text(std::nullopt), "");
    // Only the part after the last dot is dropped. The cut ignores path separators, so
    // "dir.d/readme" becomes "dir", and a leading-dot name becomes "".
    EXPECT_EQ(StringUtils::remove_extension("report.final.pdf"), "report.final");
    EXPECT_EQ(StringUtils::remove_extension(".profile"), "");
    EXPECT_EQ(StringUtils::remove_extension("dir.d/readme"), "dir");
    // The text is joined with a space, placed before one final newline if there is one. With two
    // newlines, it goes before the last only.
    EXPECT_EQ(StringUtils::append_character("abc", "x"), "abc x");
    EXPECT_EQ(StringUtils::append_character("abc\n", "x"), "abc x\n");
    EXPECT_EQ(StringUtils::append_character("abc\n\n", "x"), "abc\n x\n");
}

// Page text is read as the text helpers read it: a lead byte whose continuation bytes are
// missing is one stray character, and the byte after it is read on its own. Read otherwise, a
// stray lead swallows what follows ("\xE2\x80(" would be U+2028, a white space, and lose "(").
TEST(StringUtils, CleanTextReadsMalformedBytesAsTheTextHelpersDo) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\xE2\x80(b", "a\xE2\x80(b"},
        {"a\xC2 b", "a\xC2 b"},
        {"a\xC3  \n b", "a\xC3 b"},
        {" \xC3 ", "\xC3"},
        {"\x80\xBF x \xF8\x88\x80\x80\x80", "\x80\xBF x \xF8\x88\x80\x80\x80"},
        {"\xF0\x9F\x98 \xE3\x80\x80\xC2\x85y", "\xF0\x9F\x98 y"},
        {"\xD0\x9F\xD1\x80\xC3\xA9\xE2\x80\xA8\xE2\x80\x8B", "\xD0\x9F\xD1\x80\xC3\xA9 \xE2\x80\x8B"},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(StringUtils::clean_text(in), expected) << in;
        // Each case must also agree with the shared split-and-join helpers, which ties clean_text
        // to how they read bytes.
        EXPECT_EQ(StringUtils::clean_text(in),
                  qavo::support::text::join(qavo::support::text::split_whitespace(in), " "))
            << in;
    }
}

TEST(HtmlUtils, PageAndSavedPageTests) {
    // The markers match in any case. Both "<html" and "</html>" must appear somewhere, in any
    // order.
    EXPECT_TRUE(html::utils::is_html_content("<HTML><BODY></BODY></HTML>"));
    EXPECT_TRUE(html::utils::is_html_content("mentions <html and </html> in prose"));
    EXPECT_FALSE(html::utils::is_html_content("<html><body>"));
    EXPECT_FALSE(html::utils::is_html_content("</html>"));
    // The closing marker anywhere, the page's first bytes and its last included.
    EXPECT_TRUE(html::utils::is_html_content("</HTML> then <html"));
    EXPECT_TRUE(html::utils::is_html_content("<html><p>a</p></Html><!-- < <b> <"));
    // A closing marker cut short, as at the end of the text, does not count.
    EXPECT_FALSE(html::utils::is_html_content("<html></htm"));
    EXPECT_FALSE(html::utils::is_html_content("<html></html"));
    EXPECT_FALSE(html::utils::is_html_content("<html><</<h</ht</htm"));
    // A saved page needs string content (an empty one is allowed) and an element_metadata object
    // whose source_type is exactly "html".
    EXPECT_TRUE(html::utils::is_html_json(Value::parse(R"({"content":"","element_metadata":{"source_type":"html"}})")));
    for (const char* no : {R"([1])", R"({"content":null,"element_metadata":{"source_type":"html"}})",
                           R"({"content":1,"element_metadata":{"source_type":"html"}})",
                           R"({"content":"x","element_metadata":{"source_type":"HTML"}})",
                           R"({"content":"x","element_metadata":"html"})", R"({"content":"x"})"})
        EXPECT_FALSE(html::utils::is_html_json(Value::parse(no))) << no;

    qavo::testing::TempDir dir;
    // The sink collects log records for the checks below.
    CapturingSink sink;
    // Each failure returns an empty result and logs one record. A missing file and bad JSON share
    // one prefix, while JSON of the wrong shape gets its own message.
    EXPECT_FALSE(html::utils::read_html_json(dir.file("missing.json")));
    EXPECT_FALSE(html::utils::read_html_json(write_file(dir.file("bad.json"), "{not json")));
    EXPECT_FALSE(html::utils::read_html_json(write_file(dir.file("other.json"), "[1, 2]")));
    auto page = html::utils::read_html_json(
        write_file(dir.file("page.json"), R"({"content":"<html></html>","element_metadata":{"source_type":"html","source":"http://x/"}})"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->first, "<html></html>");
    auto records = sink.records();
    // Three records, one per failure; the successful read logs nothing.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message.rfind("Failed to read " + dir.file("missing.json") + " as a downloaded HTML JSON: ", 0), 0u);
    EXPECT_EQ(records[1].message.rfind("Failed to read " + dir.file("bad.json") + " as a downloaded HTML JSON: ", 0), 0u);
    EXPECT_EQ(records[2].message,
              "The JSON file " + dir.file("other.json") + " does not hold the HTML content and the element metadata.");
}

TEST(HtmlUtils, HeadMetadata) {
    // The page mixes meta forms: a charset meta that also has a name, a name repeated twice, a
    // name with no content, an http-equiv meta, a title meta, and a meta inside the body.
    HtmlPage page("http://p/",
                  "<html><head><meta charset=\"utf-8\" name=\"ignored\"><meta name=\"k\" content=\"1\"><meta name=\"k\" "
                  "content=\"2\"><meta name=\"nocontent\"><meta http-equiv=\"refresh\" content=\"5\"><meta "
                  "name=\"title\" content=\"Meta title\"></head><body><meta name=\"deep\" content=\"x\"></body></html>");
    // A charset meta yields the charset key, and its name is ignored. For a repeated name the
    // later content wins, so "k" is "2". A name without content is skipped, and http-equiv uses
    // its value as the key. A meta in the body is not read, and the source is the page address.
    auto md = html::utils::extract_html_head(page, nullptr).dump();
    EXPECT_EQ(md["charset"], "utf-8");
    EXPECT_EQ(md["k"], "2");
    EXPECT_EQ(md["refresh"], "5");
    EXPECT_EQ(md["title"], "Meta title");
    EXPECT_FALSE(md.contains("nocontent"));
    EXPECT_FALSE(md.contains("deep"));
    EXPECT_FALSE(md.contains("ignored"));
    EXPECT_EQ(md["source"], "http://p/");

    HtmlPage titled("result", "<html><head><title>   </title></head></html>");
    Value supplied = Value::object({{"source", "s"}, {"source_type", "t"}, {"loaded_datetime", "d"}, {"extra", 1}});
    // Supplied metadata is copied in its order, extra keys included. A blank title is trimmed to
    // "" and added last.
    md = html::utils::extract_html_head(titled, &supplied).dump();
    EXPECT_EQ(md, Value::parse(R"({"source":"s","source_type":"t","loaded_datetime":"d","extra":1,"title":""})"));
    // A title key gives one title element, even when its text is empty. Metadata with no title
    // gives none.
    auto title = html::utils::extract_html_title_tag(qavo_vodoziv::model::ElementMetadata::from_value(md));
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(title[0].text, "");
    EXPECT_TRUE(html::utils::extract_html_title_tag(qavo_vodoziv::model::ElementMetadata("a", "b", "c")).empty());
}

// Attributes are counted per start tag as a tokenizer reads them, before the page is parsed.
TEST(HtmlLimits, CountsAttributesPerStartTag) {
    using qavo_vodoziv::loader::html::max_attributes_per_tag;
    const std::pair<const char*, size_t> cases[] = {
        {"<p a b c>x</p>", 3},
        {"<p a='x y z' b=\"q > r\" c=d/e f/>", 4},   // quoted values, slashes
        {"<!-- <p a b c d> --><p a>", 1},             // comments hold no tags
        {"<script a>if (x<y a b c d) {}</script><p a b>", 2},  // nor does script text
        {"</p a b c><!doctype html x y>", 0},          // end tags, declarations
        {"<div a=1 b=2", 2},                          // a tag cut at the end of the text
        {"<P A=\"unclosed > b c", 1},                   // a quote never closed
        {"<p a=b=c d =e f= >", 3},                     // '=' inside unquoted values
        {"<p a='x'b='y'c>", 3},                        // no space after a quoted value
        {"<p\ta\fb\rc/d>", 4},                           // every blank, and '/'
        {"<SCRIPT a b>x<p c d e></sCrIpT><p a>", 2},   // raw text ends in any case
        {"<style>p<x a b c d></styl><p a b></style>", 0},
    };
    // The result is the largest count over all start tags. In the script case, the script tag has
    // 1 and the p after it has 2, so the result is 2.
    for (const auto& [html, expected] : cases) EXPECT_EQ(max_attributes_per_tag(html), expected) << html;
}

TEST(HtmlUtils, ResolvesRelativeAddresses) {
    const std::string base = "https://example.com/articles/news/news_id";
    // Relative references are resolved against the base by the usual URL rules: same directory,
    // parent, root and query only.
    EXPECT_EQ(html::utils::resolve_relative_url("image.png", base), "https://example.com/articles/news/image.png");
    EXPECT_EQ(html::utils::resolve_relative_url("../image.png", base), "https://example.com/articles/image.png");
    EXPECT_EQ(html::utils::resolve_relative_url("/image.png", base), "https://example.com/image.png");
    EXPECT_EQ(html::utils::resolve_relative_url("?q=1", base), "https://example.com/articles/news/news_id?q=1");
    EXPECT_EQ(html::utils::resolve_relative_url("", base), base);
    // Protocol-relative and data references come back unchanged, as does any reference when the
    // base is "result" or missing.
    EXPECT_EQ(html::utils::resolve_relative_url("//cdn/x.js", base), "//cdn/x.js");
    EXPECT_EQ(html::utils::resolve_relative_url("data:image/png;base64,AA", base), "data:image/png;base64,AA");
    EXPECT_EQ(html::utils::resolve_relative_url("a.png", std::string("result")), "a.png");
    EXPECT_EQ(html::utils::resolve_relative_url("a.png", std::nullopt), "a.png");
    // Captures anything logged for the malformed address, which is returned unchanged.
    CapturingSink sink;
    EXPECT_EQ(html::utils::resolve_relative_url("http://[::1", base), "http://[::1");
}

TEST(FlatTableUtils, WorkedExampleAndEdgeCases) {
    auto cell = [](std::string text, bool th = false, std::optional<std::string> colspan = std::nullopt,
                   std::optional<std::string> rowspan = std::nullopt) { return TableCell{std::move(text), th, colspan, rowspan}; };
    using Tags = std::vector<std::string>;
    FlatTableUtils utils;
    // Worked example: "Name" spans two header rows and "Scores" spans two columns. The two header
    // rows merge into one, each column joining its texts with "\n", so column 0 is "Name\nName".
    // colcount ends at 3.
    std::vector<TableRow> rows = {
        {Tags{"thead", "tr"}, {cell("Name", true, std::nullopt, "2"), cell("Scores", true, "2")}},
        {Tags{"thead", "tr"}, {cell("Math", true), cell("Art", true)}},
        {Tags{"tbody", "tr"}, {cell("Ann"), cell("90"), cell("80")}},
    };
    auto tables = utils.generate_tables(rows);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0], (html::utils::Grid{{"Name\nName", "Scores\nMath", "Scores\nArt"}, {"Ann", "90", "80"}}));
    EXPECT_EQ(utils.colcount, 3);

    // A foot before the body still follows it; a footer of header cells is a footer.
    rows = {{Tags{"tfoot", "tr"}, {cell("F", true)}}, {Tags{"tr"}, {cell("b")}}, {Tags{"thead", "tr"}, {cell("h")}}};
    // The foot row goes after the body, which gets the generated header "Data 1". The thead row
    // after it starts a second table of its own.
    tables = utils.generate_tables(rows);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], (html::utils::Grid{{"Data 1"}, {"b"}, {"F"}}));
    EXPECT_EQ(tables[1], (html::utils::Grid{{"h"}}));

    // Row span 0 runs to the last row; column span 0 counts as 1, as browsers read it.
    rows = {{Tags{"tr"}, {cell("a", false, "0", "0"), cell("b")}}, {Tags{"tr"}, {cell("c")}}, {Tags{"tr"}, {}}};
    // The empty third row ends the first table. The second table holds the row span's carried "a",
    // padded to the two columns.
    tables = utils.generate_tables(rows);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0], (html::utils::Grid{{"Data 1", "Data 2"}, {"a", "b"}, {"a", "c"}}));
    EXPECT_EQ(tables[1], (html::utils::Grid{{"a", ""}}));

    CapturingSink sink;
    // No rows give no tables and one logged error.
    EXPECT_TRUE(utils.generate_tables(std::vector<TableRow>{}).empty());
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_EQ(sink.records()[0].message.rfind("Error in generate_elements: ", 0), 0u);

    // Leading blanks, a plus sign and trailing junk are ignored, and the column span is clamped to
    // 1000. A negative span is read as 1.
    EXPECT_EQ(html::utils::parse_colspan(std::string(" +3px")), 3);
    EXPECT_EQ(html::utils::parse_colspan(std::string("5000")), 1000);
    EXPECT_EQ(html::utils::parse_colspan(std::string("-2")), 1);
    // Only the digits before the dot count, and the row span is clamped to 65534. Zero stays 0,
    // the run-to-the-end value.
    EXPECT_EQ(html::utils::parse_rowspan(std::string("1.5")), 1);
    EXPECT_EQ(html::utils::parse_rowspan(std::string("99999")), 65534);
    EXPECT_EQ(html::utils::parse_rowspan(std::string("0")), 0);
}

TEST(FlatTableUtils, TableMediaComesOnlyFromElementsWithMedia) {
    Value table = Value::parse(R"({"text":"| [image_1] | caption |","structure":"table","metadata":{"html_tags":["table"]}})");
    Value elements = Value::parse(R"([
        {"text":"caption","metadata":{"html_tags":["caption"]}},
        {"text":"[image_1]","metadata":{"media":[{"media_id":"image_1"}]}},
        {"text":"","metadata":{"media":[{"media_id":"image_1"}]}},
        {"text":"[image_2]","metadata":{"media":[{"media_id":"image_2"}]}}])");
    // Only image_1 is attached, once, to the returned table. image_2 does not appear in the table
    // text.
    auto [updated, images] = FlatTableUtils::find_and_update_table_media(table, elements);
    EXPECT_EQ(updated["metadata"]["media"], Value::parse(R"([{"media_id":"image_1"}])"));
    EXPECT_EQ(images.size(), 2u);
    // The input table is not modified; the update goes to the returned copy.
    EXPECT_FALSE(table["metadata"].contains("media"));
    // Elements whose tags include a table row go to the first list, and all others to the second.
    auto [rows, others] = FlatTableUtils::filter_table(Value::parse(
        R"([{"text":"","metadata":{"html_tags":["thead","tr"]}},{"text":"c","metadata":{}}])"));
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(others.size(), 1u);
}

TEST(HTMLBaseLoader, ResolvesSources) {
    qavo::testing::TempDir dir;
    CapturingSink sink;
    using html::HTMLBaseLoader;
    // Text that is not a file is taken as the page itself, with address "result" and no metadata.
    auto [text, address, md] = HTMLBaseLoader::_read_source("<html>x</html>");
    EXPECT_EQ(address, "result");
    EXPECT_FALSE(md);
    // Line ends as Python's text reading gives them: "\r\n" and a lone "\r" become "\n".
    const std::vector<std::pair<std::string, std::string>> line_ends = {
        {"<html>\r\na\rb</html>", "<html>\na\nb</html>"},
        {"\r\r\n\n\r<html>\r\r</html>\r", "\n\n\n\n<html>\n\n</html>\n"},
        {"<html>a\n\rb\r\n\r\nc</html>\r\n", "<html>a\n\nb\n\nc</html>\n"},
    };
    for (const auto& [bytes, expected] : line_ends) {
        std::tie(text, address, md) = HTMLBaseLoader::_read_source(write_file(dir.file("page.html"), bytes));
        EXPECT_EQ(text, expected);
    }
    // For a plain file, the address is the file name.
    EXPECT_EQ(address, "page.html");
    // The upper-case extension is still read as a saved page, and its metadata source becomes the
    // address.
    std::tie(text, address, md) = HTMLBaseLoader::_read_source(write_file(dir.file("SAVED.JSON"), R"({"content":"<html></html>","element_metadata":{"source_type":"html","source":"http://s/"}})"));
    EXPECT_EQ(address, "http://s/");
    ASSERT_TRUE(md);
    std::tie(text, address, md) = HTMLBaseLoader::_read_source(
        write_file(dir.file("nosource.json"), R"({"content":"<html></html>","element_metadata":{"source_type":"html"}})"));
    // A saved page without a source falls back to "result".
    EXPECT_EQ(address, "result");
    // JSON that is not a saved page is read as plain text, addressed by its file name, with no
    // metadata.
    std::tie(text, address, md) = HTMLBaseLoader::_read_source(write_file(dir.file("other.json"), R"({"a":"<html></html>"})"));
    EXPECT_EQ(address, "other.json");
    EXPECT_FALSE(md);

    // Legacy charsets: the declared charset where it decodes the page, else the code page its
    // bytes show, as a text file's; UTF-8 with stray bytes replaced where it is UTF-8 but for
    // them. Never dropped text.
    std::tie(text, address, md) = HTMLBaseLoader::_read_source(
        write_file(dir.file("latin.html"), "<html><head><meta charset=\"windows-1252\"></head><body>caf\xE9 \x80</body></html>"));
    // The windows-1252 declaration decodes both non-ASCII bytes to their UTF-8 forms.
    EXPECT_NE(text.find("caf\xC3\xA9 \xE2\x82\xAC"), std::string::npos);
    // "Правительство объявило о новых мерах поддержки экономики." in KOI8-R, declared or not, or
    // declared as an encoding that does not decode it.
    const std::string koi8 =
        "\xf0\xd2\xc1\xd7\xc9\xd4\xc5\xcc\xd8\xd3\xd4\xd7\xcf \xcf\xc2\xdf\xd1\xd7\xc9\xcc\xcf \xcf "
        "\xce\xcf\xd7\xd9\xc8 \xcd\xc5\xd2\xc1\xc8 \xd0\xcf\xc4\xc4\xc5\xd2\xd6\xcb\xc9 "
        "\xdc\xcb\xcf\xce\xcf\xcd\xc9\xcb\xc9.";
    const std::string russian =
        "\u041f\u0440\u0430\u0432\u0438\u0442\u0435\u043b\u044c\u0441\u0442\u0432\u043e "
        "\u043e\u0431\u044a\u044f\u0432\u0438\u043b\u043e \u043e \u043d\u043e\u0432\u044b\u0445 "
        "\u043c\u0435\u0440\u0430\u0445 \u043f\u043e\u0434\u0434\u0435\u0440\u0436\u043a\u0438 "
        "\u044d\u043a\u043e\u043d\u043e\u043c\u0438\u043a\u0438.";
    for (const std::string& head : {std::string(), std::string("<meta charset=\"koi8-r\">"),
                                    std::string("<meta charset=\"utf-8\">"), std::string("<meta charset=\"ascii\">")}) {
        SCOPED_TRACE(head);
        std::tie(text, address, md) = HTMLBaseLoader::_read_source(
            write_file(dir.file("koi8.html"), "<html><head>" + head + "</head><body><p>" + koi8 + "</p></body></html>"));
        // All four heads must give the same decoded paragraph.
        EXPECT_NE(text.find("<p>" + russian + "</p>"), std::string::npos) << text;
    }
    std::tie(text, address, md) =
        HTMLBaseLoader::_read_source(write_file(dir.file("broken.html"), "<html>caf\xC3\xA9 cr\xC3\xA8me a\xFF" "b</html>"));
    // A lone invalid byte in otherwise UTF-8 text becomes the replacement character, and the rest
    // is kept.
    EXPECT_EQ(text, "<html>caf\xC3\xA9 cr\xC3\xA8me a\xEF\xBF\xBD" "b</html>");
    // A UTF-16 little-endian byte order mark makes the bytes after it read as the two characters
    // "<h".
    std::tie(text, address, md) = HTMLBaseLoader::_read_source(write_file(dir.file("bom.html"), std::string("\xFF\xFE<\0h\0", 6)));
    EXPECT_EQ(text, "<h");

    html::flat::HTMLFlatLoader loader;
    // A directory, a missing file and an empty file all fail with ValueError.
    EXPECT_THROW(loader.load(dir.path()), qavo::support::ValueError);
    EXPECT_THROW(loader.load(dir.file("missing.html")), qavo::support::ValueError);
    EXPECT_THROW(loader.load(write_file(dir.file("empty.html"), "")), qavo::support::ValueError);

    // Saved page metadata is used unless the caller gives its own; the address stays the page's.
    const std::string saved = write_file(dir.file("s.json"),
                                    R"({"content":"<html><body>t</body></html>","element_metadata":{"source_type":"html",)"
                                    R"("source":"http://s/","loaded_datetime":"2024-01-01 00:00:00","lang":"id"}})");
    Value out = loader.load(saved);
    EXPECT_EQ(out[0]["metadata"]["lang"], "id");
    EXPECT_EQ(out[0]["metadata"]["loaded_datetime"], "2024-01-01 00:00:00");
    qavo::support::Kwargs kwargs;
    kwargs.set("element_metadata", Value::object({{"source", "c"}, {"source_type", "html"}, {"loaded_datetime", "x"}}));
    // Caller metadata replaces the saved metadata as a whole: the source becomes "c" and "lang" is
    // gone.
    out = loader.load(saved, Value(), kwargs);
    EXPECT_EQ(out[0]["metadata"]["source"], "c");
    EXPECT_FALSE(out[0]["metadata"].contains("lang"));
}
