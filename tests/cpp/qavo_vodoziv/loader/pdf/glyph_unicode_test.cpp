// Glyph names keep their characters when the lookups are remembered: every answer, asked once
// or again, is the one MuPDF's own lookup gives.
#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

#if defined(__linux__)
namespace {

TEST(GlyphNames, RememberedCharactersAreMuPdfsOwn) {
    const std::vector<std::string> names = {
        "A", "a", "space", "Euro", "fi", "f_i", "a.sc", "uni0041", "uni00410042", "u1F600", "g123", "a71", "cid12",
        "", ".notdef", "zero.oldstyle", std::string(80, 'x'), std::string(64, 'a'), "Adieresis", "afii10017"};
    for (int round = 0; round < 2; ++round)
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_EQ(fz_unicode_from_glyph_name(name.c_str()), __real_fz_unicode_from_glyph_name(name.c_str()));
            EXPECT_EQ(fz_unicode_from_glyph_name_strict(name.c_str()),
                      __real_fz_unicode_from_glyph_name_strict(name.c_str()));
        }
}

}  // namespace
#endif
