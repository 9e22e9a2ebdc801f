// Web address utilities: the absolute-address test against Python's urlsplit, cleaning and
// the byte-bounded unique stems.

#include "qavo_vodoziv/downloader/html/utils/web_utils.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html::utils {
namespace {

TEST(WebUtils, ValidUrlNeedsSchemeAndNetworkLocation) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.org/a?b#c", true},
        {"ftp://files.example.org/x", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"  \x01https://example.org", true},
        {"ht\ttps://exa\nmple.org", true},
        {"mailto:someone@example.org", false},
        {"localhost:8080", false},
        {"127.0.0.1:8080", false},
        {"//example.org/path", false},
        {"example.org/path", false},
        {"file:///etc/passwd", false},
        {"http://[::1", false},
        {"http://[nothost]/", false},
        {"", false},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(is_valid_url(url), expected) << url;
}

TEST(WebUtils, CleanUrlReplacesUnsafeCharactersAndFoldsRuns) {
    // Each of ':', '/', '/', '/' becomes '_', and that run of four folds into one, which gives
    // "https_docs_page_id=7".
    EXPECT_EQ(clean_url("https:///docs/page?id=7"), "https_docs_page_id=7");
    EXPECT_EQ(clean_url("a__b<>:\"/\\|?*c"), "a_b_c");
    // Non-ASCII letters, spaces, '#', '&', '%' and '=' pass through unchanged, and leading and
    // trailing underscores are kept.
    EXPECT_EQ(clean_url("_Ünï code #x&y=%20 _"), "_Ünï code #x&y=%20 _");
    EXPECT_EQ(clean_url(""), "");
}

// The stem ends in '_' plus 8 hex digits that differ between calls on the same input. So only the
// part before the suffix can be compared.
TEST(WebUtils, StemIsBoundedUniqueAndNeverSplitsACharacter) {
    static const std::regex suffix("_[0-9a-f]{8}$");
    std::string a = generate_filename_from_url("https://example.org/page");
    std::string b = generate_filename_from_url("https://example.org/page");
    EXPECT_TRUE(std::regex_search(a, suffix));
    EXPECT_EQ(a.substr(0, a.size() - 8), b.substr(0, b.size() - 8));
    EXPECT_NE(a, b);
    // An empty address leaves only the 9-byte suffix.
    EXPECT_EQ(generate_filename_from_url("").size(), 9u);

    std::string long_ascii(200, 'a');
    // The default bound covers the whole name: 119 bytes of 'a' plus the 9-byte suffix gives 128.
    EXPECT_EQ(generate_filename_from_url(long_ascii).size(), 128u);
    // Two-byte characters: the bound counts bytes, and a cut never halves a character.
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
    std::string stem = generate_filename_from_url(wide);
    // 119 stem bytes would cut the 60th 'é' in half, so the stem stops at 118.
    EXPECT_EQ(stem.size(), 118u + 9u);
    EXPECT_TRUE(qavo::support::text::is_valid_utf8(stem));
    // A tiny bound keeps one whole character.
    EXPECT_EQ(generate_filename_from_url("\xE2\x82\xAC" "abc", 5).substr(0, 3), "\xE2\x82\xAC");
    // A bound of 10 keeps one byte of "xyz" plus the 9-byte suffix.
    EXPECT_EQ(generate_filename_from_url("xyz", 10).size(), 10u);
}

}  // namespace
}  // namespace qavo_vodoziv::downloader::html::utils
