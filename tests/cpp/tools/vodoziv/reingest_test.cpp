// The command-line host ingesting one folder into one store again and again, a few files edited
// between runs, as one re-runs a build: every run is stored whole and the store stays sound.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "run_vodoziv.hpp"
#include "support/core/value.hpp"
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

/// Every record of the store by id: its text, and its metadata without the time it was loaded.
std::map<std::string, std::pair<std::string, std::string>> records_of(const std::string& path) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, content, metadata FROM chunks", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        auto text = [&](int i) { return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i))); };
        qavo::support::Value metadata = qavo::support::Value::parse(text(2));
        metadata.erase("loaded_datetime");
        out[text(0)] = {text(1), metadata.dump()};
    }
    sqlite3_finalize(s);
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

    const std::regex summary(R"(indexed (\d+) of (\d+) file\(s\), (\d+) chunks?)");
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

// A folder ingested again reads only the files that changed since: a file whose times moved but
// whose bytes did not is told by its bytes, one rewritten to the same size with its modification
// time set back by its change time; the store ends as a fresh ingest of the folder leaves one,
// and a store written by another version has every file read again.
TEST(VodozivReingest, OnlyTheFilesThatChangedAreReadAgain) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs");
    const std::string store_path = dir.file("s.db");
    std::filesystem::create_directories(docs);
    std::mt19937 rng(12);
    const std::vector<std::string> words = vocabulary(rng);
    constexpr int kFiles = 6;
    auto path_of = [&](int file) { return docs + "/doc" + std::to_string(file) + ".txt"; };
    std::vector<std::string> texts;
    for (int file = 0; file < kFiles; ++file) {
        texts.push_back(prose(rng, words, mark_of(file, 0), 6000));
        std::ofstream(path_of(file), std::ios::binary) << texts.back();
    }
    // A stamp taken within two seconds of its file's last change is checked by the bytes: the
    // files are left that long first, so that their times alone tell them unchanged.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto unchanged_lines = [](const std::string& out) {
        std::set<std::string> files;
        const std::regex line(R"((doc\d+\.txt): unchanged, \d+ chunks? kept)");
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
            files.insert((*it)[1].str());
        return files;
    };
    auto ingest = [&](const std::string& store) {
        const RunResult r = vodoziv({"ingest", docs, "--store", store});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };

    ingest(store_path);
    const auto first = records_of(store_path);
    std::string out = ingest(store_path);
    EXPECT_EQ(unchanged_lines(out).size(), static_cast<size_t>(kFiles)) << out;
    EXPECT_NE(out.find("; 6 unchanged, not read again"), std::string::npos) << out;
    EXPECT_EQ(records_of(store_path), first);

    // doc0: times moved, bytes as they were. doc1: other bytes of the same size, its
    // modification time set back. doc2: written anew, longer.
    const auto later = std::filesystem::last_write_time(path_of(0)) + std::chrono::hours(1);
    std::filesystem::last_write_time(path_of(0), later);
    const auto modified = std::filesystem::last_write_time(path_of(1));
    std::string same_size = texts[1];
    same_size.replace(same_size.find(mark_of(1, 0)), mark_of(1, 1).size(), mark_of(1, 1));
    ASSERT_EQ(same_size.size(), texts[1].size());
    std::ofstream(path_of(1), std::ios::binary) << same_size;
    std::filesystem::last_write_time(path_of(1), modified);
    std::ofstream(path_of(2), std::ios::binary) << prose(rng, words, mark_of(2, 1), 9000);
    out = ingest(store_path);
    EXPECT_EQ(unchanged_lines(out), (std::set<std::string>{"doc0.txt", "doc3.txt", "doc4.txt", "doc5.txt"})) << out;
    ds::SQLiteDataStore store(store_path, "chunks", 30, /*read_only=*/true);
    for (int file : {1, 2}) {
        EXPECT_EQ(found_in(store, mark_of(file, 1)), std::set<std::string>{"doc" + std::to_string(file) + ".txt"});
        EXPECT_TRUE(found_in(store, mark_of(file, 0)).empty());
    }
    EXPECT_EQ(records_of(store_path), (ingest(dir.file("fresh.db")), records_of(dir.file("fresh.db"))));
    // Each file is as stored now.
    EXPECT_EQ(unchanged_lines(ingest(store_path)).size(), static_cast<size_t>(kFiles));

    // A store written by another version of the program has each of its files read again.
    sqlite3* db = nullptr;
    sqlite3_open(store_path.c_str(), &db);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE chunks_fts_sources SET stamp = replace(stamp, '\"vodoziv ', '\"vodoziv 0.0.1-other ')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), kFiles);
    sqlite3_close(db);
    out = ingest(store_path);
    EXPECT_TRUE(unchanged_lines(out).empty()) << out;
    EXPECT_EQ(records_of(store_path), records_of(dir.file("fresh.db")));
}
