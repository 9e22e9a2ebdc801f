// The downloaded HTML JSON record: its members, its ASCII-only file, unique names, and the
// decoding of page bytes in legacy charsets without losing text.

#include "qavo_vodoziv/downloader/html/html_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::downloader::html {
namespace {

TEST(HtmlJson, RecordIsWrittenAsciiOnlyUnderUniqueNames) {
    qavo::testing::TempDir dir;
    std::string out = dir.file("nested/deeper");
    std::string source = "https://example.org/caf\xC3\xA9?q=1";
    Value record = html_json_record(source, "<html><body>\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80</body></html>");
    std::string a = save_html_json(record, out, source);
    std::string b = save_html_json(record, out, source);
    EXPECT_NE(a, b);
    static const std::regex name("https_example.org_caf\xC3\xA9_q=1_[0-9a-f]{8}\\.json$");
    EXPECT_TRUE(std::regex_search(a, name)) << a;

    std::string text = qavo::support::fs::read_file(a);
    for (unsigned char c : text) ASSERT_LT(c, 0x80);
    EXPECT_NE(text.find("\\u00e9t\\u00e9 \\ud83d\\ude00"), std::string::npos);
    EXPECT_EQ(text.rfind("{\n    \"element_metadata\": {\n        \"source\": ", 0), 0u);

    auto read = loader::html::utils::read_html_json(a);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->first, record["content"].get<std::string>());
    const Value& meta = read->second;
    std::vector<std::string> keys;
    for (auto& [k, v] : meta.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime"}));
    EXPECT_EQ(meta["source"], source);
    EXPECT_EQ(meta["source_type"], "html");
    EXPECT_TRUE(std::regex_match(meta["loaded_datetime"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    // Nothing but the two records is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()), 2);
}

// A page's bytes are read as the HTML loader reads a page: a byte-order mark first, then the
// server's charset (Latin-1 and ASCII labels as windows-1252, as browsers read them; bytes it
// cannot decode as U+FFFD), else UTF-8 where the bytes are, else the charset the page declares
// where it decodes the page, else the code page its bytes show. No text is dropped.
TEST(HtmlJson, PageBytesDecodeByTheirCharsetWithoutDroppingText) {
    const std::string legacy = "<html><body>caf\xE9 \x80 na\xEFve</body></html>";  // windows-1252
    const std::string expected = "<html><body>caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve</body></html>";
    // Russian in windows-1251, declared nowhere: read in it, not as windows-1252.
    const std::string russian =
        "<html><body><p>\xD1\xFA\xE5\xF8\xFC \xE6\xE5 \xE5\xF9\xB8 \xFD\xF2\xE8\xF5 \xEC\xFF\xE3\xEA\xE8\xF5 "
        "\xF4\xF0\xE0\xED\xF6\xF3\xE7\xF1\xEA\xE8\xF5 \xE1\xF3\xEB\xEE\xEA, \xE4\xE0 \xE2\xFB\xEF\xE5\xE9 "
        "\xF7\xE0\xFE.</p></body></html>";
    const std::string russian_text =
        "<html><body><p>\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
        "\xD1\x8D\xD1\x82\xD0\xB8\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 "
        "\xD1\x84\xD1\x80\xD0\xB0\xD0\xBD\xD1\x86\xD1\x83\xD0\xB7\xD1\x81\xD0\xBA\xD0\xB8\xD1\x85 "
        "\xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA, \xD0\xB4\xD0\xB0 \xD0\xB2\xD1\x8B\xD0\xBF\xD0\xB5\xD0\xB9 "
        "\xD1\x87\xD0\xB0\xD1\x8E.</p></body></html>";
    struct Case {
        std::string body, content_type, expected;
    };
    const std::vector<Case> cases = {
        {legacy, "text/html; charset=windows-1252", expected},
        {legacy, "text/html; charset=\"ISO-8859-1\"", expected},  // Latin-1 labels read as windows-1252
        {legacy, "text/html; charset=us-ascii", expected},         // and ASCII's
        {legacy, "text/html; charset=l1", expected},
        {legacy, "text/html", expected},  // no label: a few Western words, read in windows-1252
        // A byte windows-1252 leaves undefined: Latin-1, whose every byte is a character.
        {"<html>\xE9\x81</html>", "text/html; charset=iso-8859-1", "<html>\xC3\xA9\xC2\x81</html>"},
        {"<html><head><meta charset=\"windows-1252\"></head><body>\xE9</body></html>", "",
         "<html><head><meta charset=\"windows-1252\"></head><body>\xC3\xA9</body></html>"},
        {"\xEF\xBB\xBF<html>\xC3\xA9</html>", "text/html; charset=windows-1252", "<html>\xC3\xA9</html>"},
        {"<html>\xC3\xA9</html>", "", "<html>\xC3\xA9</html>"},
        {"<html>\xC3\xA9 \xFF</html>", "text/html; charset=utf-8", "<html>\xC3\xA9 \xEF\xBF\xBD</html>"},
        // Shift-JIS as Windows writes it: its backslash stays one.
        {"<p>C:\\\x93\xFA</p>", "text/html; charset=Shift_JIS", "<p>C:\\\xE6\x97\xA5</p>"},
        {russian, "text/html", russian_text},
        {russian, "text/html; charset=no-such-charset", russian_text},
        // A declaration in a comment declares nothing.
        {"<!-- <meta charset=\"utf-16\"> -->" + russian, "", "<!-- <meta charset=\"utf-16\"> -->" + russian_text},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_page_bytes(c.body, c.content_type), c.expected) << c.content_type;
    EXPECT_EQ(content_type_media(" Text/HTML ; charset=x"), "text/html");
}

}  // namespace
}  // namespace qavo_vodoziv::downloader::html
