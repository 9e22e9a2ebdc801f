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

TEST(HtmlJson, PageBytesDecodeByTheirCharsetWithoutDroppingText) {
    const std::string legacy = "<html><body>caf\xE9 \x80 na\xEFve</body></html>";  // windows-1252
    const std::string expected = "<html><body>caf\xC3\xA9 \xE2\x82\xAC na\xC3\xAFve</body></html>";
    struct Case {
        std::string body, content_type, expected;
    };
    const std::vector<Case> cases = {
        {legacy, "text/html; charset=windows-1252", expected},
        {legacy, "text/html; charset=\"ISO-8859-1\"", expected},  // Latin-1 labels read as windows-1252
        {legacy, "text/html", expected},                           // no label: detected
        {"<html><head><meta charset=\"windows-1252\"></head><body>\xE9</body></html>", "",
         "<html><head><meta charset=\"windows-1252\"></head><body>\xC3\xA9</body></html>"},
        {"\xEF\xBB\xBF<html>\xC3\xA9</html>", "text/html; charset=windows-1252", "<html>\xC3\xA9</html>"},
        {"<html>\xC3\xA9</html>", "", "<html>\xC3\xA9</html>"},
        {"<html>\xC3\xA9 \xFF</html>", "text/html; charset=utf-8", "<html>\xC3\xA9 \xEF\xBF\xBD</html>"},
        {"<html>\xE9</html>", "text/html; charset=no-such-charset", "<html>\xC3\xA9</html>"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_page_bytes(c.body, c.content_type), c.expected) << c.content_type;
    EXPECT_EQ(content_type_media(" Text/HTML ; charset=x"), "text/html");
}

}  // namespace
}  // namespace qavo_vodoziv::downloader::html
