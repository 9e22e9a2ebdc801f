// The command-line host ingesting one folder into one store again and again, a few files edited
// between runs, as one re-runs a build: every run is stored whole and the store stays sound.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "run_vodoziv.hpp"
#include "test_support.hpp"

namespace {

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::process::RunResult;
using vodoziv_test::vodoziv;

/// Made-up words: a few common ones, many rare.
std::vector<std::string> vocabulary(std::mt19937& rng) {
    std::vector<std::string> words;
    for (int i = 0; i < 8000; ++i) {
        std::string w;
        for (int n = 4 + static_cast<int>(rng() % 7); n > 0; --n) w += static_cast<char>('a' + rng() % 26);
        words.push_back(w);
    }
    return words;
}

/// About `bytes` bytes of paragraphs of made-up sentences, the first holding `mark`.
std::string prose(std::mt19937& rng, const std::vector<std::string>& words, const std::string& mark, size_t bytes) {
    std::string text = "This is " + mark + ".\n\n";
    while (text.size() < bytes) {
        for (int s = 3 + static_cast<int>(rng() % 5); s > 0; --s) {
            for (int w = 6 + static_cast<int>(rng() % 14); w > 0; --w) {
                // Zipf-like: low ranks often, the whole list now and then.
                const size_t rank = rng() % 2 ? rng() % 60 : rng() % words.size();
                text += words[rank] + (w > 1 ? " " : ". ");
            }
        }
        text += "\n\n";
    }
    return text;
}

/// The word that finds version `version` of file `file`.
std::string mark_of(int file, int version) { return "mark" + std::to_string(file) + "v" + std::to_string(version) + "x"; }

/// What SQLite's checks find wrong in the store (its pages, then its full-text index against the
/// records), or "".
std::string flaws_of(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr);
    if (sqlite3_step(s) != SQLITE_ROW || std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) != "ok")
        out = "integrity_check: " + std::string(sqlite3_errmsg(db));
    sqlite3_finalize(s);
    if (out.empty() && sqlite3_exec(db, "INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)", nullptr,
                                     nullptr, nullptr) != SQLITE_OK)
        out = std::string("full-text integrity-check: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return out;
}

/// The files ("source") of the chunks a search for `word` finds.
std::set<std::string> found_in(ds::SQLiteDataStore& store, const std::string& word) {
    std::set<std::string> files;
    for (const auto& hit : store.search(word, 5, nullptr)) files.insert(hit.chunk.metadata.value("source", ""));
    return files;
}

}  // namespace

// A folder of about 10,000 chunks ingested 20 times; before each run after the first, one file
// in twenty is written anew, shorter or longer. After each run both of SQLite's checks pass,
// every file is found by the word only its present text holds and no edited file by the word
// it held before, and the store holds as many chunks as the run stored.
TEST(VodozivReingest, AFolderIngestedTwentyTimesStaysWholeAndFound) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    const std::string store_path = dir.file("s.db");
    std::filesystem::create_directories(docs);
    std::mt19937 rng(68);
    const std::vector<std::string> words = vocabulary(rng);
    constexpr int kFiles = 294;
    std::vector<int> version(kFiles, 0);
    auto name_of = [](int file) { return "doc" + std::to_string(1000 + file) + ".txt"; };
    auto write_file = [&](int file, size_t bytes) {
        std::ofstream(docs + "/" + name_of(file), std::ios::binary) << prose(rng, words, mark_of(file, version[file]), bytes);
    };
    for (int file = 0; file < kFiles; ++file) write_file(file, 48000);

    const std::regex summary(R"(indexed (\d+) of (\d+) file\(s\), (\d+) chunks)");
    for (int run = 0; run < 20; ++run) {
        std::vector<int> edited;
        if (run > 0)
            for (int file = run % 20; file < kFiles; file += 20) {
                ++version[file];
                write_file(file, version[file] % 2 ? 30000 : 66000);
                edited.push_back(file);
            }
        const RunResult r = vodoziv({"ingest", docs, "--store", store_path});
        ASSERT_EQ(r.exit_code, 0) << "run " << run << "\n" << r.err.substr(0, 2000);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, summary)) << r.out.substr(r.out.size() > 500 ? r.out.size() - 500 : 0);
        EXPECT_EQ(m[1].str(), std::to_string(kFiles));
        ASSERT_EQ(flaws_of(store_path), "") << "run " << run;

        ds::SQLiteDataStore store(store_path, "chunks", 30, /*read_only=*/true);
        EXPECT_EQ(store.get_size(std::nullopt), std::stoll(m[3].str())) << "run " << run;
        for (int file = 0; file < kFiles; ++file)
            EXPECT_EQ(found_in(store, mark_of(file, version[file])), std::set<std::string>{name_of(file)})
                << "run " << run << ", " << mark_of(file, version[file]);
        for (int file : edited) EXPECT_TRUE(found_in(store, mark_of(file, version[file] - 1)).empty()) << "run " << run;
        if (::testing::Test::HasFailure()) return;
    }
}
