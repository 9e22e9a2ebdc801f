// The host's regulation road: a regulation PDF routed by its trial parse, chunked per article
// into the store, and found again as its regulation, article and clause.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "loopback_http_server.hpp"
#include "host.hpp"
#include "file_server.hpp"
#include "support/json/pyjson.hpp"
#include "test_support.hpp"

namespace {

// Path of the sample regulation PDF under the source tree; three tests below ingest it.
std::string sample_regulation() { return qavo::testing::source_dir() + "/samples/UU_11_2008_ITE.pdf"; }

}  // namespace

TEST(VodozivRegulationRoad, IngestsARegulationPerArticleAndShowsItsCitation) {
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    // One report comes back per file passed in; the loader type, the 38 pages and the chunk count
    // tell the local PDF road took it.
    auto reports = vodoziv::ingest_regulation_files({sample_regulation()}, store, 1);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_TRUE(reports[0].ok()) << reports[0].error;
    EXPECT_EQ(reports[0].loader_type, "id_regulation_local_pdf_loader");
    EXPECT_EQ(reports[0].pages, 38);
    EXPECT_GT(reports[0].chunks, 54u);  // 54 articles, the front matter, the elucidation

    // The top hit's citation carries a clause number, so the chunk kept its clause list and the
    // citation picked the clause the hit matched.
    auto hits = vodoziv::search(store, "muatan yang melanggar kesusilaan", 3);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].citation, "UU 11/2008, Pasal 27 ayat (1)");
    std::string shown = vodoziv::format_hit(1, hits[0]);
    // Pasal 27 stands on page 14 alone (the picture heading page 15 is no part of it).
    EXPECT_NE(shown.find("UU_11_2008_ITE.pdf, page 14 - UU 11/2008, Pasal 27 ayat (1)  (score "), std::string::npos)
        << shown;

    // The same file again replaces its chunks.
    size_t before = vodoziv::search(store, "Informasi Elektronik", 200).size();
    // Ingesting the same file again must not add hits: if the second run appended instead of
    // replacing, this count would grow, as long as fewer than 200 matched before.
    ASSERT_TRUE(vodoziv::ingest_regulation_files({sample_regulation()}, store, 1)[0].ok());
    EXPECT_EQ(vodoziv::search(store, "Informasi Elektronik", 200).size(), before);
}

// Files the regulation road cannot take come back as reports, not exceptions: a text file is
// skipped, a missing path fails, and a scan without a text layer fails with the reasons.
TEST(VodozivRegulationRoad, ReportsFilesThatNeedTheCloudLoaderWithTheReasons) {
    QAVO_REQUIRE_CORPUS();
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    std::string text_file = dir.file("notes.txt");
    // A plain text file is routed to the text loader, so its report is a skip with that reason,
    // not a failure.
    std::ofstream(text_file) << "not a regulation";
    // missing.pdf is never written, so its report carries "no such file".
    std::vector<std::string> files = {text_file, dir.file("missing.pdf")};
    std::string scanned = qavo::testing::corpus_file("regulation_pdf/PP_46_2009_SCANNED_no_text_layer.pdf");
    bool corpus = std::filesystem::exists(scanned);
    if (corpus) files.push_back(scanned);
    // Reports are checked by index, so they must come back in the order of `files`; the scan's
    // report sits at index 2 only when the corpus holds it.
    auto reports = vodoziv::ingest_regulation_files(files, store, 2);
    ASSERT_EQ(reports.size(), files.size());
    EXPECT_TRUE(reports[0].skipped() && !reports[0].failed());
    EXPECT_EQ(reports[0].skip_reason, "not a regulation PDF (routed to txt_loader)");
    EXPECT_EQ(reports[1].error, "no such file");
    if (corpus) {
        EXPECT_EQ(reports[2].error,
                  "needs the cloud PDF loader: give --azure-endpoint URL and VODOZIV_AZURE_KEY to read it through Azure "
                  "AI Document Intelligence (reasons: no_structural_signal)");
    }
}

TEST(VodozivRegulationRoad, ReadsScansThroughTheAzureLoaderWhenConfigured) {
    QAVO_REQUIRE_CORPUS();
    const std::string scan = qavo::testing::corpus_file("regulation_pdf/PP_46_2009_SCANNED_no_text_layer.pdf");
    ASSERT_FALSE(scan.empty());
    const qavo::support::Value recorded = qavo::support::pyjson::load_file(
        qavo::testing::source_dir() + "/tests/fixtures/pdf_cloud/pp_46_2009_scanned_azure_answer.json");
    // op_url is captured by reference and filled in after the server starts, since the polling URL
    // needs the server's own address.
    std::string op_url, key_seen;
    qavo::testing::FileServer server([&](const qavo::testing::Exchange& ex, int) {
        qavo::testing::RawReply r;
        // The POST gets a 202 that points to op_url and asks for a two-second wait; any other
        // request gets a 200 holding the recorded analysis as a finished result.
        if (ex.method == "POST") {
            r.bytes = qavo::testing::answer(202, "", {{"Operation-Location", op_url}, {"Retry-After", "2"}});
        } else {
            qavo::support::Value done = qavo::support::Value::object();
            done["status"] = "succeeded";
            done["analyzeResult"] = recorded;
            r.bytes = qavo::testing::answer(200, qavo::support::pyjson::dumps_compact(done));
        }
        return r;
    });
    op_url = server.url("/documentintelligence/documentModels/prebuilt-layout/analyzeResults/1");

    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    vodoziv::CloudLoaderOptions cloud;
    cloud.azure_endpoint = server.url("/");
    cloud.azure_key = "key";
    // A fake clock and sleeper let the wait take no real time; each pause is recorded, and the
    // clock moves on by that many seconds.
    std::vector<double> pauses;
    double now = 1000;
    cloud.pacing.sleeper = [&](double s) {
        pauses.push_back(s);
        now += s;
    };
    cloud.pacing.clock = [&] { return now; };
    auto reports = vodoziv::ingest_regulation_files({scan}, store, 1, {}, cloud);
    ASSERT_TRUE(reports[0].ok()) << reports[0].error;
    EXPECT_EQ(reports[0].loader_type, "id_regulation_cloud_pdf_loader");
    // One POST and one poll: the first poll already answers "succeeded", so there is exactly one
    // pause, the Retry-After of 2.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(pauses, std::vector<double>{2});
    EXPECT_GE(reports[0].chunks, 2u);

    auto hits = vodoziv::search(store, "kerugian nuklir", 20);
    std::set<std::string> citations;
    for (const auto& h : hits) citations.insert(h.citation);
    EXPECT_TRUE(citations.count("PP 46/2009, Pasal 1")) << hits.size();
}

// The citation is built from the metadata, and the clause is chosen by the text it is given.
TEST(VodozivRegulationRoad, CitationNamesRegulationArticleAmendmentAndClause) {
    auto meta = qavo::support::Value::parse(R"({"regulation_number": "11", "regulation_year": 2008,
        "legislation_type": "UU", "section_type": "body", "article": "27",
        "clauses": [{"clause": "1", "text": "muatan kesusilaan"}, {"clause": "2", "text": "perjudian"}]})");
    // "perjudian" is the text of clause 2, so "ayat (2)" is added; "lain" matches no clause, so
    // the citation stops at the article.
    EXPECT_EQ(vodoziv::regulation_citation(meta, "perjudian"), "UU 11/2008, Pasal 27 ayat (2)");
    EXPECT_EQ(vodoziv::regulation_citation(meta, "lain"), "UU 11/2008, Pasal 27");
    // An amending article cites its change item and the article it restates; with the clause list
    // empty, no ayat is added.
    meta["article"] = "I";
    meta["amendment_item_number"] = 3;
    meta["target_article"] = "5";
    meta["clauses"] = qavo::support::Value::array();
    EXPECT_EQ(vodoziv::regulation_citation(meta, "x"), "UU 11/2008, Pasal I angka 3 (Pasal 5)");
    // An explanation section reads "Penjelasan Pasal I" and drops the item and the restated
    // article.
    meta["section_type"] = "explanation";
    EXPECT_EQ(vodoziv::regulation_citation(meta, "x"), "UU 11/2008, Penjelasan Pasal I");
    // Metadata with no regulation fields gives an empty citation.
    EXPECT_EQ(vodoziv::regulation_citation(qavo::support::Value::parse(R"({"title": "x"})"), "x"), "");
}

// A graph write that takes its time says so while it runs, and a failed one leaves the store's
// chunks standing and is reported as the graph's failure, not the file's.
TEST(VodozivRegulationRoad, SlowGraphWritesShowProgressAndFailuresStayTheGraphs) {
    // Each graph request waits 150 ms and is then refused with a 400 and an error body, so every
    // graph write both takes time and fails.
    qavo::testing::LoopbackHttpServer server([](const qavo::testing::HttpExchange&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return qavo::testing::HttpReply{400, R"({"errors": [{"code": "Neo.ClientError.Request.Invalid", "message": "no"}]})"};
    });
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    store.graph = vodoziv::GraphOptions{server.url()};
    // A small progress interval makes the slow write report progress while it runs.
    store.progress_every = 0.05;
    std::vector<std::string> progress;
    std::mutex mutex;
    // The callback takes a lock so that calls from other threads do not race on `progress`.
    store.on_progress = [&](const std::string& message) {
        std::lock_guard lock(mutex);
        progress.push_back(message);
    };
    auto reports = vodoziv::ingest_regulation_files({sample_regulation()}, store, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].ok()) << reports[0].error;
    EXPECT_TRUE(reports[0].graph_failed);
    // rfind(prefix, 0) == 0 tests that the note starts with the prefix.
    EXPECT_EQ(reports[0].graph_note.rfind("graph not written: ", 0), 0u) << reports[0].graph_note;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0].rfind(sample_regulation() + ": writing the regulation graph (", 0), 0u) << progress[0];
    EXPECT_FALSE(vodoziv::search(store, "Pasal 27", 1).empty());  // the chunks are in the store
    // The summary counts graph writes apart from file ingests, so a file can succeed while its
    // graph write fails.
    EXPECT_NE(vodoziv::summary_line(reports, store).find("; graph: 0 of 1 file(s) written, 1 failed"), std::string::npos);
}
