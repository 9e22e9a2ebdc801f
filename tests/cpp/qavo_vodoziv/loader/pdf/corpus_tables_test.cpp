// Table loaders end to end on real documents, against the reference tools' expectations.

#include <gtest/gtest.h>

#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pdfplumber_loader.hpp"
#include "qavo_vodoziv/loader/pdf/text_inject_pdfplumber_loader.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

// Empty when the corpus lacks the file; each test below treats that as absence, failing or
// skipping.
std::string corpus_pdf(const std::string& name) { return qavo::testing::corpus_file("pdf/" + name); }

TEST(CorpusTables, CurvedBordersMakeOneTable) {
    QAVO_REQUIRE_CORPUS();
    std::string path = corpus_pdf("pdfplumber_table-curves-example.pdf");
    ASSERT_FALSE(path.empty());
    // plumber_shapes supplies the ruling shapes (the second argument set false) from which
    // find_tables must find exactly one table on every page.
    detail::for_each_layout_page(path, [](const detail::LayoutPage& page) {
        auto tables = detail::find_tables(detail::plumber_shapes(page, false));
        ASSERT_EQ(tables.size(), 1u);
        auto grid = detail::extract_table(tables[0], detail::plumber_chars(page));
        // Second-to-last row and cell; a cell with no text reads as "<null>" so a failure shows
        // it.
        const auto& row = grid[grid.size() - 2];
        EXPECT_EQ(row[row.size() - 2].value_or("<null>"), "Uncommon");
    });
}

TEST(CorpusTables, WideStatisticalTableKeepsItsCells) {
    QAVO_REQUIRE_CORPUS();
    // Rows of states have no rules between them: each column's states share one cell, read
    // line by line.
    std::string path = corpus_pdf("pdfplumber_nics-background-checks-2015-11.pdf");
    ASSERT_FALSE(path.empty());
    Value got = PDFPlumberLoader().load(path);
    ASSERT_GE(got.size(), 1u);
    // The whole raw table dumped as JSON text, so the searches below match anywhere in it; the
    // opening quote checks that "Alabama" begins a cell's string.
    std::string all = got[0]["metadata"]["raw_table"].dump();
    EXPECT_NE(all.find("\"Alabama Alaska Arizona"), std::string::npos) << all.substr(0, 2000);
    EXPECT_NE(all.find("71,137"), std::string::npos);
    EXPECT_NE(all.find("Wyoming"), std::string::npos);
}

TEST(CorpusTables, EveryFoundTableReachesTheMergedList) {
    QAVO_REQUIRE_CORPUS();
    for (const char* name : {"camelot_us-030.pdf", "pdfplumber_issue-140-example.pdf", "tabula_spanning_cells.pdf"}) {
        std::string path = corpus_pdf(name);
        if (path.empty()) continue;
        Value alone = PDFPlumberLoader().load(path);
        // pdfminer's elements given as earlier input, which the plumber loader merges its tables
        // into.
        Value merged = PDFPlumberLoader().load(path, PDFMinerLoader().load(path), Kwargs());
        size_t tables = 0;
        // The comparison yields a bool, adding one per table element.
        for (const Value& e : merged) tables += e["structure"] == "table";
        EXPECT_EQ(tables, alone.size()) << name;
        // Without this, a file yielding no tables either way would pass.
        EXPECT_GT(alone.size(), 0u) << name;
    }
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
