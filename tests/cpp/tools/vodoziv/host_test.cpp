// The command-line host's road from a PDF to a searchable SQLite index.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "loopback_http_server.hpp"
#include "host.hpp"
#include "office_fixtures.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"
#include "qavo_vodoziv/model/types.hpp"
#include "report.hpp"
#include "road.hpp"
#include "stream_road.hpp"
#include "text_input.hpp"
#include "warnings.hpp"
#include "support/core/errors.hpp"
#include "test_support.hpp"

namespace {

std::string sample_pdf() { return qavo::testing::source_dir() + "/samples/vodoziv_sample.pdf"; }

}  // namespace

TEST(VodozivHost, IngestsTheSampleAndFindsChunksWithPageAndHeading) {
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    vodoziv::FileReport r = vodoziv::ingest_file(sample_pdf(), store);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.pages, 2);
    EXPECT_GT(r.chunks, 0u);
    EXPECT_EQ(r.file_id, vodoziv::file_id_for(sample_pdf()));
    EXPECT_EQ(vodoziv::progress_line(r).rfind(sample_pdf() + ": 2 pages, ", 0), 0u);

    auto hits = vodoziv::search(store, "frost", 3);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].source, sample_pdf());  // the path as the file was named
    EXPECT_NE(hits[0].excerpt.find("frost"), std::string::npos);
    ASSERT_FALSE(hits[0].headings.empty());
    EXPECT_EQ(hits[0].headings.back(), "4. Winter care");
    std::string shown = vodoziv::format_hit(1, hits[0]);
    EXPECT_EQ(shown.rfind("1. " + sample_pdf() + ", page", 0), 0u) << shown;

    // Ingesting the same file again replaces its chunks instead of adding copies.
    size_t before = vodoziv::search(store, "tank", 100).size();
    ASSERT_TRUE(vodoziv::ingest_file(sample_pdf(), store).ok());
    EXPECT_EQ(vodoziv::search(store, "tank", 100).size(), before);
}

TEST(VodozivHost, ReportsFilesItCannotReadAndKeepsGoing) {
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {dir.file("missing.pdf"), "no such file"},
        {dir.path(), "not a regular file"},
    };
    { std::ofstream(dir.file("noise.bin"), std::ios::binary) << std::string("\xff\xfe\x00\x01\x80\x81", 6); }
    for (const auto& c : cases) {
        vodoziv::FileReport r = vodoziv::ingest_file(c.path, store);
        EXPECT_EQ(r.error, c.error) << c.path;
        EXPECT_NE(vodoziv::progress_line(r).find(": error: "), std::string::npos);
    }
    // A kind the library does not read is skipped, not failed.
    vodoziv::FileReport noise = vodoziv::ingest_file(dir.file("noise.bin"), store);
    EXPECT_TRUE(noise.skipped() && !noise.failed());
    EXPECT_EQ(noise.skip_reason, "not a format the library reads (no encoding reads it as text: it holds control "
                                 "characters, and it is not UTF-8, nor text in UTF-16 or UTF-32)");
    std::string broken = dir.file("broken.pdf");
    { std::ofstream(broken) << "%PDF-1.4 this is not a PDF"; }
    EXPECT_FALSE(vodoziv::ingest_file(broken, store).ok());
    EXPECT_TRUE(vodoziv::ingest_file(sample_pdf(), store).ok());
    vodoziv::StoreOptions missing;
    missing.path = dir.file("none.db");
    EXPECT_THROW(vodoziv::search(missing, "x", 1), qavo::support::FileNotFoundError);
}

TEST(VodozivHost, TwoFilesIngestConcurrentlyIntoOneStore) {
    qavo::testing::TempDir dir;
    for (const char* name : {"a.pdf", "b.pdf"}) std::filesystem::copy_file(sample_pdf(), dir.file(name));
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    vodoziv::FileReport a, b;
    std::thread ta([&] { a = vodoziv::ingest_file(dir.file("a.pdf"), store); });
    std::thread tb([&] { b = vodoziv::ingest_file(dir.file("b.pdf"), store); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a.ok() && b.ok()) << a.error << b.error;
    auto hits = vodoziv::search(store, "frost", 10);
    std::set<std::string> sources;
    for (const auto& h : hits) sources.insert(h.source);
    EXPECT_EQ(sources, (std::set<std::string>{dir.file("a.pdf"), dir.file("b.pdf")}));
}

TEST(VodozivHost, EmbedsChunksThroughAnEndpointAndSearchesByVector) {
    // A loopback double of an OpenAI-compatible endpoint: a text's vector counts a few words.
    const std::vector<std::string> words = {"frost", "tank", "gutter", "roof"};
    qavo::testing::LoopbackHttpServer server([&](const qavo::testing::HttpExchange& ex) {
        qavo::support::Value req = qavo::support::Value::parse(ex.body);
        qavo::support::Value data = qavo::support::Value::array();
        for (size_t i = 0; i < req["input"].size(); ++i) {
            std::string text = req["input"][i];
            for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            qavo::support::Value v = qavo::support::Value::array();
            for (const auto& w : words) {
                size_t n = 0;
                for (size_t p = text.find(w); p != std::string::npos; p = text.find(w, p + 1)) ++n;
                v.push_back(double(n) + 0.01);
            }
            data.push_back(qavo::support::Value{{"index", i}, {"embedding", v}});
        }
        return qavo::testing::HttpReply{200, qavo::support::Value{{"data", data}}.dump()};
    });
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    store.embeddings = vodoziv::EmbeddingOptions{server.url() + "/v1", "toy-embedder", "sk-test"};
    vodoziv::FileReport r = vodoziv::ingest_file(sample_pdf(), store);
    ASSERT_TRUE(r.ok()) << r.error;
    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
    auto hits = vodoziv::search(store, "frost", 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_NE(hits[0].text.find("frost"), std::string::npos);
    EXPECT_GT(hits[0].score, 0.0);
    // The vector road stores each chunk's whole metadata, as the full-text road does.
    EXPECT_TRUE(hits[0].page.has_value());
    EXPECT_FALSE(hits[0].source.empty());
}

TEST(VodozivHost, IngestsAMixedFolderTheSameWithOneWorkerOrSeveral) {
    QAVO_REQUIRE_CORPUS();
    std::string corpus = qavo::testing::corpus_dir();
    qavo::testing::TempDir dir;
    std::filesystem::create_directories(dir.file("docs/deeper"));
    const std::pair<std::string, std::string> copies[] = {
        {corpus + "/office/docling_word_tables.docx", "docs/tables.docx"},
        {corpus + "/office/docling_xlsx_01.xlsx", "docs/deeper/book.xlsx"},
        {corpus + "/office/docling_powerpoint_sample.pptx", "docs/slides.PPTX"},
        {corpus + "/csv_txt/docling_csv-semicolon.csv", "docs/table.csv"},
        {corpus + "/csv_txt/poi_quick_multilingual_crlf.txt", "docs/notes.txt"},
        {sample_pdf(), "docs/deeper/sample.pdf"},
    };
    for (const auto& [from, to] : copies) std::filesystem::copy_file(from, dir.file(to));
    { std::ofstream(dir.file("docs/noise.bin"), std::ios::binary) << std::string("\xff\xfe\x00\x01\x80\x81", 6); }

    std::vector<vodoziv::InputFile> files = vodoziv::expand_inputs({dir.file("docs")});
    ASSERT_EQ(files.size(), 7u);
    EXPECT_EQ(files[0].display, "deeper/book.xlsx");
    auto run = [&](unsigned jobs, const std::string& db) {
        vodoziv::StoreOptions store;
        store.path = dir.file(db);
        std::vector<std::string> seen, expected;
        for (const auto& f : files) expected.push_back(f.path);
        auto reports = vodoziv::ingest_files(files, store, jobs, [&](const vodoziv::FileReport& r, size_t done) {
            seen.push_back(r.path);
            EXPECT_EQ(done, seen.size());
        });
        EXPECT_EQ(seen, expected);
        return reports;
    };
    auto one = run(1, "one.db");
    auto four = run(4, "four.db");
    ASSERT_EQ(one.size(), four.size());
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].path, four[i].path);
        EXPECT_EQ(one[i].error, four[i].error) << one[i].path;
        EXPECT_EQ(one[i].chunks, four[i].chunks) << one[i].path;
        EXPECT_EQ(one[i].loader_type, four[i].loader_type) << one[i].path;
        bool noise = one[i].path.find("noise.bin") != std::string::npos;
        EXPECT_EQ(one[i].ok(), !noise) << one[i].path << ": " << one[i].error;
        if (!noise) {
            EXPECT_GT(one[i].chunks, 0u) << one[i].path;
        }
    }
    EXPECT_EQ(one[0].loader_type, "xlsx_loader");  // docs/deeper/book.xlsx sorts first
    vodoziv::StoreOptions store;
    store.path = dir.file("four.db");
    EXPECT_FALSE(vodoziv::search(store, "frost", 5).empty());
}

// A file that now gives no chunks (damaged, or emptied) fails, and the chunks it gave before
// stay in the store.
TEST(VodozivHost, KeepsEarlierChunksOfAFileThatNowGivesNone) {
    qavo::testing::TempDir dir;
    const std::string file = dir.file("a.pdf");
    std::filesystem::copy_file(sample_pdf(), file);
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    ASSERT_TRUE(vodoziv::ingest_file(file, store).ok());
    const size_t before = vodoziv::search(store, "frost", 100).size();
    ASSERT_GT(before, 0u);
    {
        std::ofstream(file, std::ios::trunc) << "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                                "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
    }
    vodoziv::FileReport r = vodoziv::ingest_file(file, store);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("no chunks from this file"), std::string::npos) << r.error;
    EXPECT_EQ(vodoziv::search(store, "frost", 100).size(), before);

    // A new file that gives nothing fails too, saying why; nothing is written for it.
    std::filesystem::copy_file(file, dir.file("b.pdf"));
    EXPECT_EQ(vodoziv::ingest_file(dir.file("b.pdf"), store).error, "no text could be read from it");
}

// After a stop, the closing line says the count is of what was read before it, names no count
// at all when nothing was, and tells the files read and not written from those never read; the
// line of the stop says the same.
TEST(VodozivHost, TheSummaryOfAStoppedRunSaysWhatWasReadBeforeTheStop) {
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("s.db");
    vodoziv::FileReport done;
    done.path = "a.txt";
    done.chunks = 3;
    struct Case {
        std::vector<vodoziv::FileReport> reports;
        bool stopped;
        size_t unwritten;
        std::string line;
        std::string stop;  // the line of the stop, of 4 files
    } cases[] = {
        {{}, true, 0, "no file was read before the stop; nothing was written (no store was made at " + store.path + ")",
         "stopped by SIGINT before the first of 4 file(s) was written; the store is as it was"},
        {{}, true, 2, "2 file(s) read before the stop, not written; nothing was written (no store was made at " + store.path + ")",
         "stopped by SIGINT before the first of 4 file(s) was written (2 of them were read); the store is as it was"},
        {{done}, true, 0, "indexed 1 of 1 file(s) read before the stop, 3 chunks, into " + store.path,
         "stopped by SIGINT after 1 of 4 file(s); the files listed above are stored whole, the others were not read and "
         "their chunks in the store are as they were"},
        {{done}, true, 1, "indexed 1 of 1 file(s) read before the stop, 3 chunks, into " + store.path + "; 1 more file(s) read, not written",
         "stopped by SIGINT after 1 of 4 file(s); the files listed above are stored whole, the others were not written (1 "
         "of them was read) and their chunks in the store are as they were"},
        {{done}, false, 0, "indexed 1 of 1 file(s), 3 chunks, into " + store.path, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vodoziv::summary_line(c.reports, store, c.stopped, c.unwritten), c.line);
        if (c.stopped) {
            EXPECT_EQ(vodoziv::stop_line("SIGINT", c.reports.size(), 4, c.unwritten), c.stop);
        }
    }
}

TEST(VodozivHost, ErrorTextsAreCut) {
    EXPECT_EQ(vodoziv::cut_error_text("short", 10), "short");
    const std::string cut = vodoziv::cut_error_text(std::string(1000, 'b'), vodoziv::kMaxErrorBytes);
    EXPECT_EQ(cut, std::string(vodoziv::kMaxErrorBytes, 'b') + "... (600 more bytes)");
    EXPECT_EQ(vodoziv::cut_error_text("\xc3\xa9\xc3\xa9", 3), "\xc3\xa9... (2 more bytes)");
}

// What MuPDF found wrong with a file is taken from its warning, however the file is named in it:
// by the path it was read by (which may hold "': " itself), or by another spelling of any length.
TEST(VodozivHost, ADependencysFindingIsTakenFromItsWarning) {
    const std::string reading = "MuPDF warning while reading '";
    struct Case {
        std::string message, path, finding;
    } cases[] = {
        {reading + "a.pdf': object missing 'endobj' token", "a.pdf", "object missing 'endobj' token"},
        {reading + "a.pdf': bad xref (further warnings not logged)", "a.pdf", "bad xref"},
        {reading + "it's': a.pdf': bad xref", "it's': a.pdf", "bad xref"},
        {reading + "docs/a.pdf': bad xref", "a.pdf", "bad xref"},
        {reading + "../a.pdf': bad xref", "a.pdf", "bad xref"},  // a name just 3 bytes longer
        {reading + "a.pdf' and no finding", "a.pdf", ""},
        {"MuPDF warning: bad xref", "a.pdf", ""},
        {"the library's own finding about 'a.pdf': bad xref", "a.pdf", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(vodoziv::dependency_finding(c.message, c.path), c.finding) << c.message;
}

namespace {

/// Every stored chunk of a store: id, text, metadata without the load time, and the type the
/// metadata is stored as.
std::vector<std::string> stored_rows(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, content, metadata, typeof(metadata) FROM chunks ORDER BY rid", -1, &s, nullptr), SQLITE_OK);
    std::vector<std::string> rows;
    while (sqlite3_step(s) == SQLITE_ROW) {
        auto text = [&](int c) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), sqlite3_column_bytes(s, c)); };
        qavo::support::Value metadata = qavo::support::Value::parse(text(2));
        metadata.erase("loaded_datetime");
        rows.push_back(text(0) + "\n" + text(1) + "\n" + metadata.dump() + "\n" + text(3));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

}  // namespace

TEST(VodozivHost, LargeTextAndTablesGiveTheSameChunksWhenStreamed) {
    qavo::testing::TempDir dir;
    std::mt19937 rng(47);
    const std::vector<std::string> words = {"pasal", "ayat", "word", "\xce\xb1\xce\xb2", "kota.", "why?", "a,", "x|y", "end!"};
    auto words_of = [&](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i) t += (i ? " " : "") + words[rng() % words.size()];
        return t;
    };
    std::string text = "\xEF\xBB\xBFTitle line\r\n";
    for (int i = 0; i < 900; ++i) {
        const int kind = static_cast<int>(rng() % 12);
        if (kind == 0) text += "\n";
        else if (kind == 1) text += "# Bab " + std::to_string(i) + "\n";  // a heading mark moves the first separator
        else if (kind == 2) text += ". " + words_of(5) + "\r";
        else if (kind == 3) text += words_of(400) + "\n";                // a line longer than a chunk
        else text += words_of(3 + rng() % 20) + (kind % 2 ? "\r\n" : "\n");
    }
    // Lines too long to hold: one longer than a reading block, a blank one, one led by white
    // space; one whose white space a reading block ends in (a blank part before its text); and
    // files without any line break, of words and of one word.
    std::string long_lines = "First line\n" + words_of(900'000) + "\r\n" + std::string(1'200'000, ' ') + "\n" +
                             std::string(1'100'000, ' ') + "\t" + words_of(300'000) + "\nlast line\n";
    std::string blank_led = words_of(700'000);
    blank_led.resize((size_t{4} << 20) - 500'000);
    blank_led += "\n" + std::string(1'000'000, ' ') + "\xc2\xa0" + words_of(20'000) + "\nend\n";
    std::string no_break;
    while (no_break.size() < 2'500'000) no_break += words[rng() % words.size()];
    const std::string word_stream = words_of(250'000);
    auto cell_of = [&](size_t n) {
        std::string t = words_of(n);
        std::erase(t, ',');
        return t;
    };
    std::string csv = "\xEF\xBB\xBFid,name,amount,note\n";
    for (int i = 0; i < 1500; ++i) {
        csv += std::to_string(i) + "," + cell_of(2) + "," + std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100);
        if (i % 50 == 7) csv += ",\"quoted, with \"\"comma\"\"\nand a line\"\n";
        else if (i % 97 == 3) csv += "\n";  // a short row, completed with an empty cell
        else csv += "," + cell_of(1 + rng() % 6) + "\n";
    }
    std::string tsv;
    for (int i = 0; i < 800; ++i) tsv += cell_of(1) + "\t" + std::to_string(i * 3) + "\t" + cell_of(4) + "\n";
    // Workbooks: a named sheet framed by empty rows and columns, with a merged range and shared
    // strings; a sheet of the default name (no caption); one without cells (dropped); a sheet
    // whose rows end at different columns. And one whose small sheet fits a chunk.
    auto inline_cell = [](const std::string& ref, const std::string& t) {
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
    };
    std::string framed, plain, ragged;
    for (int r = 3; r < 700; ++r) {
        const std::string n = std::to_string(r);
        framed += "<row r=\"" + n + "\">" + inline_cell("B" + n, cell_of(2)) + "<c r=\"C" + n + "\"><v>" +
                  std::to_string(rng() % 5000) + "</v></c><c r=\"D" + n + "\" t=\"s\"><v>" + std::to_string(r % 2) +
                  "</v></c>" + inline_cell("E" + n, cell_of(1 + rng() % 5)) + "</row>";
        plain += "<row r=\"" + std::to_string(r - 2) + "\">" + inline_cell("A" + std::to_string(r - 2), cell_of(3)) +
                 "<c r=\"B" + std::to_string(r - 2) + "\"><v>" + std::to_string(r) + "</v></c></row>";
        ragged += "<row r=\"" + std::to_string(r - 2) + "\">" + inline_cell("A" + std::to_string(r - 2), cell_of(2)) +
                  (r % 3 ? inline_cell("C" + std::to_string(r - 2), cell_of(4)) : "") + "</row>";
    }
    const std::string shared = "<si><t>kota</t></si><si><t>desa | x</t></si>";
    namespace fx = qavo::testing::office;
    fx::write_xlsx(dir.file("book.xlsx"),
                   {{"Orders", framed, "<mergeCells count=\"1\"><mergeCell ref=\"B5:C6\"/></mergeCells>"},
                    {"Sheet2", plain, ""},
                    {"Empty", "", ""},
                    {"Ragged", ragged, ""}},
                   shared);
    fx::write_xlsx(dir.file("mixed.xlsx"), {{"Orders", framed, ""}, {"Tiny", "<row r=\"1\">" + inline_cell("A1", "x") + "</row>", ""}});
    struct Case {
        std::string name, bytes;
    } cases[] = {{"notes.txt", text}, {"export.csv", csv}, {"sheet.tsv", tsv}, {"small.csv", "a,b\n1,2\n"},
                 {"blank.txt", "\n\n  \n"}, {"book.xlsx", ""}, {"mixed.xlsx", ""}, {"long.txt", long_lines},
                 {"blank_led.txt", blank_led}, {"one_word.txt", no_break}, {"word_stream.txt", word_stream}};
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        if (!c.bytes.empty() || c.name.ends_with(".txt")) std::ofstream(path, std::ios::binary) << c.bytes;
        vodoziv::StoreOptions whole, streamed;
        whole.path = dir.file(c.name + ".whole.db");
        streamed.path = dir.file(c.name + ".streamed.db");
        vodoziv::set_stream_from_bytes(std::numeric_limits<std::uint64_t>::max());
        vodoziv::FileReport a = vodoziv::ingest_file(path, whole);
        vodoziv::set_stream_from_bytes(0);
        // A table that fits one chunk, and a file without text, take the whole-file road.
        EXPECT_EQ(vodoziv::prepare_file(path).streamed != nullptr,
                  c.name != "small.csv" && c.name != "blank.txt" && c.name != "mixed.xlsx")
            << c.name;
        vodoziv::FileReport b = vodoziv::ingest_file(path, streamed);
        vodoziv::set_stream_from_bytes(vodoziv::kStreamFromBytes);
        EXPECT_EQ(b.error, a.error) << c.name;
        EXPECT_EQ(b.elements, a.elements) << c.name;
        EXPECT_EQ(b.pages, a.pages) << c.name;
        EXPECT_EQ(b.chunks, a.chunks) << c.name;
        if (!a.ok()) continue;
        EXPECT_GT(a.chunks, c.name == "small.csv" ? 0u : 3u) << c.name;
        EXPECT_EQ(stored_rows(streamed.path), stored_rows(whole.path)) << c.name;
    }
}

// A text longer than two of the text loader's read blocks and than many parts of the streamed
// road (4,096 lines), with a CRLF and a two-byte character cut by the block boundaries: the
// streamed road stores the rows the whole-file road stores, and both read the file as the test
// wrote it (both read through the loader's blocks, so only what the test counts itself can show
// a fault at a block's end).
TEST(VodozivHost, ATextAcrossReadBlocksAndPartsGivesTheSameRowsWhenStreamed) {
    qavo::testing::TempDir dir;
    std::mt19937 rng(56);
    const std::vector<std::string> words = {"pasal", "ayat", "tank", "\xce\xb1\xce\xb2", "kota.", "why?", "a,", "end!"};
    auto words_of = [&](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; ++i) t += (i ? " " : "") + words[rng() % words.size()];
        return t;
    };
    constexpr size_t kBlock = qavo_vodoziv::loader::txt::TXTLoader::kReadBlockBytes;
    std::string text;
    size_t lines = 0;
    std::vector<std::string> crossing;  // the filler lines, without their line ends
    // Lines of every kind up to a little before `end`, then a filler line that puts `cut` across it.
    auto fill_across = [&](size_t end, const std::string& cut) {
        while (text.size() + 600 < end) {
            const int kind = static_cast<int>(rng() % 10);
            if (kind == 0) text += "\n";
            else if (kind == 1) text += "# Bab " + std::to_string(lines) + "\n";
            else if (kind == 2) text += words_of(120) + "\r\n";  // longer than a chunk
            else text += words_of(3 + rng() % 25) + (kind % 2 ? "\r\n" : "\n");
            ++lines;
        }
        const std::string filler = std::string(end - 1 - text.size(), 'y') + cut;
        crossing.push_back(filler.substr(0, filler.find_first_of("\r\n")));
        text += filler;
    };
    fill_across(kBlock, "\r\n");                      // '\r' ends the first block, '\n' starts the next
    fill_across(2 * kBlock, "\xce\xb1 after the cut\n");  // a character split between blocks
    fill_across(2 * kBlock + (kBlock >> 2), "\n");
    ASSERT_GT(lines, 3 * 4096u);
    const std::string path = dir.file("long.txt");
    std::ofstream(path, std::ios::binary) << text;

    vodoziv::StoreOptions whole, streamed;
    whole.path = dir.file("whole.db");
    streamed.path = dir.file("streamed.db");
    vodoziv::set_stream_from_bytes(std::numeric_limits<std::uint64_t>::max());
    vodoziv::FileReport a = vodoziv::ingest_file(path, whole);
    vodoziv::set_stream_from_bytes(0);
    EXPECT_NE(vodoziv::prepare_file(path).streamed, nullptr);
    vodoziv::FileReport b = vodoziv::ingest_file(path, streamed);
    vodoziv::set_stream_from_bytes(vodoziv::kStreamFromBytes);
    ASSERT_TRUE(a.ok() && b.ok()) << a.error << b.error;
    EXPECT_EQ(b.elements, a.elements);
    EXPECT_EQ(b.chunks, a.chunks);
    EXPECT_GT(a.chunks, 1000u);
    const std::vector<std::string> got = stored_rows(streamed.path), expected = stored_rows(whole.path);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "row " << i;
    // An element for each line that is not blank (every line ends in "\n", a "\r\n" once), and
    // each filler line whole in a row.
    size_t written = 0;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        written += text[at] != '\n' && text[at] != '\r';
    }
    EXPECT_EQ(a.elements, written);
    for (const auto& line : crossing) {
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string& row) { return row.find(line) != std::string::npos; }))
            << "a line of " << line.size() << " bytes is not stored whole";
    }
}

// Documents with pictures (a PDF's figures, images in DOCX and XLSX, a deck, linked images in
// HTML) store the same rows on one worker and on several, and again when ingested once more.
TEST(VodozivHost, FilesWithPicturesStoreTheSameRowsOnEveryRun) {
    QAVO_REQUIRE_CORPUS();
    const std::string corpus = qavo::testing::corpus_dir();
    qavo::testing::TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"pdf/docling_picture_classification.pdf", "office/docling_unit_test_formatting.docx",
                             "office/docling_docx_rich_cells.docx", "office/excelize_Book1.xlsx",
                             "office/poi_60810.pptx", "html/docling_hyperlink_05.html"}) {
        const std::string path = qavo::testing::corpus_file(name);
        ASSERT_FALSE(path.empty()) << name;
        files.push_back(path);
    }
    auto ingest = [&](unsigned jobs, const std::string& db) {
        vodoziv::StoreOptions store;
        store.path = dir.file(db);
        for (const auto& r : vodoziv::ingest_files(files, store, jobs)) EXPECT_TRUE(r.ok()) << r.path << ": " << r.error;
        return stored_rows(store.path);
    };
    const std::vector<std::string> one = ingest(1, "one.db");
    EXPECT_GT(one.size(), files.size());
    EXPECT_EQ(ingest(4, "four.db"), one);
    EXPECT_EQ(ingest(3, "one.db"), one);
}

TEST(VodozivHost, AStreamedFileThatChangesBetweenItsPassesFailsAndKeepsItsChunks) {
    // A text's lines and a table's rows are read again from the file as they are written: a
    // file that changed since its first pass (grown, shrunk, or a word changed for one of the
    // same length) is refused by what the second pass read, and its earlier chunks stay.
    qavo::testing::TempDir dir;
    auto write_rows = [&](const std::string& name, int rows, const std::string& word = "short") {
        std::string out = name == "export.csv" ? "id,name,note\n" : "";
        for (int i = 0; i < rows; ++i)
            out += name == "export.csv" ? std::to_string(i) + ",name " + std::to_string(i) + ",a " + word + " note\n"
                                        : "Line " + std::to_string(i) + " holds a " + word + " note.\n";
        std::ofstream(dir.file(name), std::ios::binary) << out;
    };
    vodoziv::set_stream_from_bytes(0);
    for (const std::string name : {"export.csv", "notes.txt"}) {
        const std::string path = dir.file(name);
        vodoziv::StoreOptions store;
        store.path = dir.file(name + ".db");
        write_rows(name, 3000);
        ASSERT_TRUE(vodoziv::ingest_file(path, store).ok());
        const std::vector<std::string> before = stored_rows(store.path);
        for (const auto& [rows, word] : {std::pair{3001, "short"}, {2999, "short"}, {3000, "sharp"}}) {
            SCOPED_TRACE(name + ": " + std::to_string(rows) + " rows of a " + word + " note");
            vodoziv::PreparedFile prepared = vodoziv::prepare_file(path);
            ASSERT_NE(prepared.streamed, nullptr);
            write_rows(name, rows, word);
            vodoziv::index_prepared(prepared, store);
            EXPECT_NE(prepared.report.error.find(name + " changed while it was read"), std::string::npos)
                << prepared.report.error;
            EXPECT_EQ(stored_rows(store.path), before);
            write_rows(name, 3000);
        }
    }
    const std::string path = dir.file("export.csv");
    // Into a store that did not exist: the failed first write leaves no file behind, and a later
    // search finds no store there.
    vodoziv::StoreOptions fresh;
    fresh.path = dir.file("new.db");
    vodoziv::PreparedFile prepared = vodoziv::prepare_file(path);
    ASSERT_NE(prepared.streamed, nullptr);
    write_rows("export.csv", 3001);
    vodoziv::index_prepared(prepared, fresh);
    EXPECT_NE(prepared.report.error.find("export.csv changed while it was read"), std::string::npos)
        << prepared.report.error;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string().rfind("new.db", 0), 0u) << entry.path();
    vodoziv::set_stream_from_bytes(vodoziv::kStreamFromBytes);
}

TEST(VodozivHost, ThePdfRoadReadsRecordsAsTheLoadersElementMapsWouldGiveThem) {
    QAVO_REQUIRE_CORPUS();
    using qavo::support::Value;
    // The host reads a PDF's elements as records; what it stores must be what the loaders'
    // element maps, parsed as maps, give: tables merged in, structures and metadata alike.
    auto without_times = [](qavo_vodoziv::model::ElementList elements) {
        Value maps = qavo_vodoziv::model::Element::to_list_dict(elements);
        for (Value& map : maps) map["metadata"].erase("loaded_datetime");
        return maps;
    };
    const std::vector<std::string> files = qavo::testing::corpus_files("pdf", ".pdf");
    ASSERT_FALSE(files.empty());
    size_t tables = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string path = qavo::testing::corpus_file("pdf/" + name);
        vodoziv::Road road = vodoziv::road_for(path);
        ASSERT_TRUE(road.load_records);
        Value maps = Value::array();
        try {
            for (const auto& loader : road.loaders) maps = loader->load(path, std::move(maps), qavo::support::Kwargs());
        } catch (const std::exception& e) {
            EXPECT_THROW(road.load_records(path), std::exception);  // the same file fails either way
            continue;
        }
        qavo_vodoziv::model::ElementList records = vodoziv::road_for(path).load_records(path);
        EXPECT_EQ(vodoziv::page_count(records), vodoziv::page_count(maps));
        Value expected = without_times(vodoziv::parse_loaded(std::move(maps)));
        Value got = without_times(vodoziv::parse_loaded(std::move(records)));
        EXPECT_EQ(got, expected);
        for (const Value& e : got) tables += e["structure"] == "table";
    }
    EXPECT_GT(tables, 0u);  // the files include tables to merge
}

// A text whose bytes no longer decode as the reading chosen for them (the file changed in
// between) is handed to its loader as a UTF-8 copy of its UTF-8 reading, and the answer says so
// for the file's line: the file is read, not lost.
TEST(VodozivHost, ATextThatNoLongerDecodesAsChosenIsReadAsUtf8WithAWarning) {
    namespace tr = qavo::support::text_reading;
    qavo::testing::TempDir dir;
    const std::string path = dir.file("notes.txt");
    { std::ofstream(path, std::ios::binary) << qavo::testing::repeated("Caf\xe9 cr\xe8me au lait.\n", 4); }
    const std::optional<tr::Reading> reading = tr::choose_reading(path);
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading->parts.at(0).codec, "cp1252");
    // Shorter now, and in UTF-8 but for a stray byte cp1252 leaves undefined.
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << "Caf\xc3\xa9 \x81 au lait.\n"; }
    const vodoziv::TextReading text = vodoziv::text_reading(path, qavo_vodoziv::model::LoaderType::TXT_LOADER, *reading);
    ASSERT_TRUE(text.fell_back);
    EXPECT_EQ(text.fell_back->said(), "utf-8, 1 byte that is not UTF-8 replaced by U+FFFD");
    EXPECT_EQ(text.fell_back_warning.rfind("it does not decode as cp1252 (", 0), 0u) << text.fell_back_warning;
    std::ifstream copy(text.read_path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "Café \xEF\xBF\xBD au lait.\n");
}

// A loader that fails on a text read in several encodings, or in one other than UTF-8 while its
// bytes are UTF-8, is given the file's UTF-8 reading before the file is given up: the report then
// says the file was read as UTF-8, with the one warning that tells why. A reading that may be
// right (bytes that are not UTF-8, or UTF-8 itself) keeps the loader's error.
TEST(VodozivHost, ALoaderThatFailsOnADoubtfulReadingIsGivenTheUtf8One) {
    namespace tr = qavo::support::text_reading;
    // A reading of the parts (codec, from byte, to byte) given.
    auto reading = [](std::vector<std::tuple<std::string, uint64_t, uint64_t>> parts) {
        tr::Reading out;
        for (const auto& [codec, begin, end] : parts) {
            tr::Part& part = out.parts.emplace_back();
            part.codec = codec;
            part.begin = begin;
            part.end = end;
        }
        return out;
    };
    qavo::testing::TempDir dir;
    // A stretch of UTF-8 read as UTF-16 swallows the quote that holds a comma in its field.
    const std::string quoted = "id,name,note\n1,\"a, b\",c\n2,d,e\n";
    const uint64_t quote = quoted.find('"');
    // Read as UTF-16, the zeros beside the letters vanish and the row has four fields.
    const std::string zeros = std::string("ab,cd,ef\0\n\0x\0,\0y\0,\0z\0\n", 22);
    const std::string cp1252 = "id,name\n1,caf\xe9,x\n";
    struct Case {
        const char* name;
        std::string bytes;
        tr::Reading reading;
        const char* error;  // "" when read as UTF-8 in the end
    } cases[] = {
        {"several.csv", quoted,
         reading({{"utf-8", 0, quote}, {"utf-16-be", quote, quote + 2}, {"utf-8", quote + 2, quoted.size()}}), ""},
        {"wide.csv", zeros, reading({{"utf-16-be", 0, zeros.size()}}), ""},
        {"cp1252.csv", cp1252, reading({{"cp1252", 0, cp1252.size()}}), "Expected 2 fields in line 2, saw 3"},
        {"utf8.csv", quoted + "3,f,g,h\n", reading({{"utf-8", 0, quoted.size() + 8}}), "Expected 3 fields in line 4, saw 4"},
    };
    // The library's warnings land in the file's report, as in the host (those of the reading
    // given up are dropped with it).
    vodoziv::WarningRouter router;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        { std::ofstream(path, std::ios::binary) << c.bytes; }
        const vodoziv::PreparedFile prepared = vodoziv::prepare_file(vodoziv::InputFile(path, c.name), c.reading);
        const vodoziv::FileReport& r = prepared.report;
        if (*c.error != '\0') {
            EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << r.error;
            EXPECT_EQ(r.encoding, c.reading.said());
            continue;
        }
        EXPECT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.chunks, 1u);
        EXPECT_EQ(r.encoding, "utf-8");
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_EQ(r.warnings[0].rfind("its loader failed on it read as " + c.reading.said() + " (Expected ", 0), 0u)
            << r.warnings[0];
        EXPECT_NE(r.warnings[0].find("); read as utf-8 instead"), std::string::npos) << r.warnings[0];
        const std::string line = vodoziv::progress_line(r, true);
        EXPECT_NE(line.find("; read as utf-8\n    warning: its loader failed on it read as "), std::string::npos) << line;
    }
}

// A hit spread over pages names the first and the last by their numbers' values, whatever their
// lengths and signs, not by how they sort as text (9 before 10).
TEST(VodozivHost, AHitOverSeveralPagesNamesItsFirstAndLastPage) {
    using qavo::support::Value;
    qavo::testing::TempDir dir;
    vodoziv::StoreOptions store;
    store.path = dir.file("index.db");
    struct Case {
        const char* pages;  // the JSON list of the chunk's positions' page numbers
        const char* shown;
    } cases[] = {
        {"[9, 10]", ", pages 9-10  ("},
        {"[10, 9]", ", pages 9-10  ("},
        {"[2, 10, 9]", ", pages 2-10  ("},
        {"[100, 99, 100]", ", pages 99-100  ("},
        {"[12345678901234, 9]", ", pages 9-12345678901234  ("},
        {"[-2, 1]", ", pages -2-1  ("},
        {"[-10, -9]", ", pages -10--9  ("},
        {"[-12, -19]", ", pages -19--12  ("},
        {"[7, 7]", ", page 7  ("},
    };
    Value chunks = Value::array();
    for (size_t i = 0; i < std::size(cases); ++i) {
        Value position = Value::array();
        for (const Value& page : Value::parse(cases[i].pages)) position.push_back(Value{{"page_number", page}});
        const std::string word = "word" + std::string(1, static_cast<char>('a' + i));
        chunks.push_back(Value{{"text", "A chunk about " + word + "."},
                               {"structure", "uncategorized"},
                               {"metadata", Value{{"source", "a.pdf"},
                                                  {"source_type", "pdf"},
                                                  {"loaded_datetime", "2024-01-01 00:00:00"},
                                                  {"source_path", "a.pdf"},
                                                  {"chunk_id", "chunk_" + std::to_string(i)},
                                                  {"file_id", "file_a"},
                                                  {"position", position}}}});
    }
    const Value written = vodoziv::index_chunks(chunks, "file_a", store);
    ASSERT_TRUE(written.value("success", false)) << written.dump();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].pages);
        const auto hits = vodoziv::search(store, "word" + std::string(1, static_cast<char>('a' + i)), 1);
        ASSERT_EQ(hits.size(), 1u);
        const std::string shown = vodoziv::format_hit(1, hits[0]);
        EXPECT_EQ(shown.rfind(std::string("1. a.pdf") + cases[i].shown, 0), 0u) << shown;
    }
}
