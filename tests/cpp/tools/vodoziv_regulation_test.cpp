// The host's regulation road: a regulation PDF routed by its trial parse, chunked per article
// into the store, and found again as its regulation, article and clause.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host.hpp"
#include "test_support.hpp"

namespace {

// Tests the host's regulation path end to end: a sample regulation PDF is ingested into a
// temporary store, found again by an Indonesian phrase, and shown with its regulation, article and
// clause. Ingesting the same file twice must leave the number of matching chunks unchanged. Files
// the route rejects each get a report with its reason, at the same index as the file in the input
// list. Citations are also checked on their own, built from metadata alone.
std::string sample_regulation() { return qavo::testing::source_dir() + "/samples/UU_11_2008_ITE.pdf"; }

}  // namespace

TEST(VodozivRegulationRoad, IngestsARegulationPerArticleAndShowsItsCitation) {
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    auto reports = vodoziv::ingest_regulation_files({sample_regulation()}, store, 1);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].ok()) << reports[0].error;
    EXPECT_EQ(reports[0].loader_type, "id_regulation_local_pdf_loader");
    EXPECT_EQ(reports[0].pages, 38);
    EXPECT_GT(reports[0].chunks, 54u);  // 54 articles, the front matter, the elucidation

    auto hits = vodoziv::search(store, "muatan yang melanggar kesusilaan", 3);
    ASSERT_FALSE(hits.empty());
    // The top hit must be cited down to its clause, not only its article.
    EXPECT_EQ(hits[0].citation, "UU 11/2008, Pasal 27 ayat (1)");
    std::string shown = vodoziv::format_hit(1, hits[0]);
    // The shown hit puts the file name and its page span before the citation.
    EXPECT_NE(shown.find("UU_11_2008_ITE.pdf, pages 14-15 - UU 11/2008, Pasal 27 ayat (1)"), std::string::npos) << shown;

    // The same file again replaces its chunks.
    size_t before = vodoziv::search(store, "Informasi Elektronik", 200).size();
    // If the second ingest added chunks beside the old ones instead of replacing them, this count
    // would grow, as long as it stays under the limit of 200.
    ASSERT_TRUE(vodoziv::ingest_regulation_files({sample_regulation()}, store, 1)[0].ok());
    EXPECT_EQ(vodoziv::search(store, "Informasi Elektronik", 200).size(), before);
}

TEST(VodozivRegulationRoad, ReportsFilesThatNeedTheCloudLoaderWithTheReasons) {
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    std::string text_file = dir.file("notes.txt");
    std::ofstream(text_file) << "not a regulation";
    std::vector<std::string> files = {text_file, dir.file("missing.pdf")};
    std::string scanned = qavo::testing::corpus_file("regulation_pdf/PP_46_2009_SCANNED_no_text_layer.pdf");
    // The scanned PDF comes from an optional corpus, so its case is added and checked only when
    // the file exists.
    bool corpus = std::filesystem::exists(scanned);
    if (corpus) files.push_back(scanned);
    // With two workers, the checks below still read reports[i] as the report of files[i].
    auto reports = vodoziv::ingest_regulation_files(files, store, 2);
    ASSERT_EQ(reports.size(), files.size());
    EXPECT_EQ(reports[0].error, "not a regulation PDF (routed to txt_loader)");
    EXPECT_EQ(reports[1].error, "no such file");
    if (corpus) {
        EXPECT_EQ(reports[2].error,
                  "needs the cloud PDF loader, which this host does not configure (reasons: no_structural_signal)");
    }
}

TEST(VodozivRegulationRoad, CitationNamesRegulationArticleAmendmentAndClause) {
    auto meta = qavo::support::Value::parse(R"({"regulation_number": "11", "regulation_year": 2008,
        "legislation_type": "UU", "section_type": "body", "article": "27",
        "clauses": [{"clause": "1", "text": "muatan kesusilaan"}, {"clause": "2", "text": "perjudian"}]})");
    // The clause is chosen by the hit's text: "perjudian" is clause 2's text, giving ayat (2),
    // while "lain" matches no clause, so the citation stops at the article.
    EXPECT_EQ(vodoziv::regulation_citation(meta, "perjudian"), "UU 11/2008, Pasal 27 ayat (2)");
    EXPECT_EQ(vodoziv::regulation_citation(meta, "lain"), "UU 11/2008, Pasal 27");
    meta["article"] = "I";
    meta["amendment_item_number"] = 3;
    meta["target_article"] = "5";
    meta["clauses"] = qavo::support::Value::array();
    // An amendment item is cited as angka 3 of article I, with the amended Pasal 5 in brackets.
    EXPECT_EQ(vodoziv::regulation_citation(meta, "x"), "UU 11/2008, Pasal I angka 3 (Pasal 5)");
    meta["section_type"] = "explanation";
    // An explanation section is cited as Penjelasan of its article, dropping the amendment item.
    EXPECT_EQ(vodoziv::regulation_citation(meta, "x"), "UU 11/2008, Penjelasan Pasal I");
    // Metadata without regulation fields gives an empty citation.
    EXPECT_EQ(vodoziv::regulation_citation(qavo::support::Value::parse(R"({"title": "x"})"), "x"), "");
}
