// Loader helpers: the extension guard, base metadata, table trimming, loader exceptions.
#include "qavo_vodoziv/loader/loader_utils.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "qavo_vodoziv/loader/exception/loader_exceptions.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader {
namespace {

using exception::UnsupportedFileExtensionError;

// Checks the loader helpers against fixed cases. The extension check takes the text after the last
// dot, compares it with the allowed list without regard to case, and throws
// UnsupportedFileExtensionError, whose message() and what() must agree. The base metadata turns an
// existing file path into its base name but keeps folders and URLs whole. The table trim cuts
// empty trailing cells, drops blank rows and pads the rows left to one width.
TEST(ValidateFileExtension, TakesTheTextAfterTheLastDotIgnoringCase) {
    struct Case {
        const char* source;
        std::vector<std::string> expected;
        const char* error;  // nullptr when accepted
    };
    // Worked cases: "archive.tar.gz" yields "gz", so a list holding only "tar.gz" refuses it.
    // "README" has no dot and the whole name is reported. "old.files/notes" shows that the split
    // ignores path separators. ".pdf" in the list does not match "pdf", so entries are not
    // stripped of a leading dot. The last case expects double quotes around the reported extension
    // when it holds a single quote.
    const Case cases[] = {
        {"report.PDF", {"pdf"}, nullptr},
        {"report.pdf", {"PDF"}, nullptr},
        {"archive.tar.gz", {"gz"}, nullptr},
        {"archive.tar.gz", {"tar.gz"}, "File extension 'gz' is not supported for 'L'"},
        {"README", {"txt"}, "File extension 'README' is not supported for 'L'"},
        {"old.files/notes", {"txt"}, "File extension 'files/notes' is not supported for 'L'"},
        {"file.", {"pdf"}, "File extension '' is not supported for 'L'"},
        {"a.TSV", {"csv", "tsv"}, nullptr},
        {"a.pdf", {".pdf"}, "File extension 'pdf' is not supported for 'L'"},
        {"it's.x'y", {"pdf"}, "File extension \"x'y\" is not supported for 'L'"},
    };
    for (const auto& c : cases) {
        // Tags every failure inside the loop with the source, so a bad case can be told apart from
        // the others.
        SCOPED_TRACE(c.source);
        try {
            validate_file_extension(c.source, c.expected, "L");
            // Getting here means nothing was thrown, which is right only for a case that expects
            // no error.
            EXPECT_EQ(c.error, nullptr);
        } catch (const UnsupportedFileExtensionError& e) {
            // A throw for a case that expects acceptance stops the test here, before the message
            // is compared with a null pointer.
            ASSERT_NE(c.error, nullptr);
            EXPECT_EQ(e.message(), c.error);
            // what() must carry exactly the same text as message().
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(LoaderExceptions, VideoConversionMessage) {
    exception::VideoConversionError e("clip.mp4", "No audio stream found in the video file");
    // The expected message has the form "Video to audio conversion failed for '<source>':
    // <reason>".
    EXPECT_EQ(e.message(), "Video to audio conversion failed for 'clip.mp4': No audio stream found in the video file");
}

TEST(CreateBaseElementMetadata, ExistingFileBecomesItsBaseName) {
    qavo::testing::TempDir dir;
    // The file must exist on disk. The folder and URL checks below show that other sources are
    // kept whole rather than cut to a base name.
    qavo::support::fs::atomic_write(dir.file("doc.pdf"), "x");
    auto file = create_base_element_metadata(dir.file("doc.pdf"), "pdf");
    EXPECT_EQ(file.source, "doc.pdf");
    EXPECT_EQ(file.source_type, "pdf");
    // Only the shape "YYYY-MM-DD HH:MM:SS" is checked, because the clock at load time is not
    // fixed.
    EXPECT_TRUE(std::regex_match(file.loaded_datetime, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_TRUE(file.extra().empty());
    EXPECT_EQ(create_base_element_metadata(dir.path(), "pdf").source, dir.path());  // a folder stays whole
    EXPECT_EQ(create_base_element_metadata("https://x.org/a.pdf", "html").source, "https://x.org/a.pdf");
}

TEST(TrimTableEmptyCells, CutsDropsAndPads) {
    // Trace: row 1 loses the trailing "" and "  " but keeps the inner " ", so blank means
    // whitespace only. Row 2 (" \t") and row 3 are dropped. Row 4 becomes " x" and is padded to
    // width 3, the widest row left. Cells that are kept are not stripped (" x" stays as it is).
    TableGrid in = {{"a", " ", "b", "", "  "}, {"", " \t"}, {}, {" x", ""}, {"", "", "c"}};
    TableGrid expected = {{"a", " ", "b"}, {" x", "", ""}, {"", "", "c"}};
    EXPECT_EQ(trim_table_empty_cells(in), expected);
    // A grid of nothing but empty cells gives an empty grid, not one empty row.
    EXPECT_TRUE(trim_table_empty_cells({{"", ""}}).empty());
}

}  // namespace
}  // namespace qavo_vodoziv::loader
