// The command-line host, as a real process, finding every word a reader sees in the files it
// ingested: a coloured log written again in another colour, control strings left open on their
// line, and Thai words that differ by a mark alone.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "run_vodoziv.hpp"
#include "test_support.hpp"

namespace {

using qavo::support::process::RunResult;
using vodoziv_test::vodoziv;

/// The rows `sql` answers on the store at `path`, each row's columns joined by "|" (NULL for a
/// null).
std::vector<std::string> rows_of(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const unsigned char* text = sqlite3_column_text(s, i);
            row += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : std::string("NULL"));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

using qavo::testing::write_file;

/// Ingests `docs` into `store`, which succeeds and says it indexed `files` files.
void ingest(const std::string& docs, const std::string& store, int files) {
    const RunResult r = vodoziv({"ingest", docs, "--store", store});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("indexed " + std::to_string(files) + " of " + std::to_string(files) +
                                                    R"( file\(s\), \d+ chunks?, into )")))
        << r.out;
}

/// The files a search of `store` for `question` answers, in its order; an answer of none says so.
std::vector<std::string> found(const std::string& store, const std::string& question) {
    const RunResult r = vodoziv({"search", store, question});
    EXPECT_EQ(r.exit_code, 0) << question << ": " << r.err;
    std::vector<std::string> files;
    const std::regex hit(R"((?:^|\n)\d+\. (\S+)  \(score )");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), hit); it != std::sregex_iterator(); ++it)
        files.push_back((*it)[1].str());
    if (files.empty()) {
        EXPECT_EQ(r.out, "no matching chunks\n") << question;
    }
    return files;
}

}  // namespace

// A log written again in place with another colour code, the same size, is ingested again: its
// level word is found by itself as before: its record keeps the text its index reads beside it, in
// which no colour code joins a word.
TEST(VodozivStoreWords, AColouredLogWrittenAgainInAnotherColourIsFoundByItsWords) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs"), store = dir.file("s.db"), log = docs + "/app.log";
    std::filesystem::create_directories(docs);
    const std::string red = "2024-06-01 12:00:01 \x1b[31mWARN\x1b[0m pump slow\n";
    const std::string yellow = "2024-06-01 12:00:01 \x1b[33mWARN\x1b[0m pump slow\n";
    ASSERT_EQ(red.size(), yellow.size());
    write_file(log, red);
    ingest(docs, store, 1);
    EXPECT_EQ(found(store, "WARN"), std::vector<std::string>{"app.log"});

    write_file(log, yellow);
    ingest(docs, store, 1);
    EXPECT_EQ(rows_of(store, "SELECT content, words FROM chunks"),
              std::vector<std::string>{"2024-06-01 12:00:01 \x1b[33mWARN\x1b[0m pump slow|2024-06-01 12:00:01  WARN  pump slow"});
    for (const char* question : {"WARN", "warn", "pump"}) EXPECT_EQ(found(store, question), std::vector<std::string>{"app.log"}) << question;
    EXPECT_EQ(found(store, "33mWARN"), std::vector<std::string>{});  // no colour code joins the word
    EXPECT_EQ(rows_of(store, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// What a reader of the stored text sees is found: the words after a control string that no
// terminator ends on its line, the words after one that ends, and each of three Thai words that
// differ by their marks alone, by itself.
TEST(VodozivStoreWords, EveryWordAReaderSeesIsFound) {
    qavo::testing::TempDir dir;
    const std::string docs = dir.file("docs"), store = dir.file("s.db");
    std::filesystem::create_directories(docs);
    write_file(docs + "/term.log", "12:00:01 \x1b^ hello from the pump\n12:00:02 \x1b]0;window title\n");
    write_file(docs + "/tmux.log", "\x1bPtmux;hidden\x1b\\ shown\n");
    write_file(docs + "/forest.txt", "ป่า\n");
    write_file(docs + "/aunt.txt", "ป้า\n");
    write_file(docs + "/throw.txt", "ปา\n");
    ingest(docs, store, 5);
    const std::vector<std::pair<std::string, std::vector<std::string>>> questions = {
        {"hello", {"term.log"}}, {"pump", {"term.log"}}, {"window", {"term.log"}}, {"title", {"term.log"}},
        {"shown", {"tmux.log"}}, {"hidden", {}},         {"ป่า", {"forest.txt"}}, {"ป้า", {"aunt.txt"}},
        {"ปา", {"throw.txt"}},
    };
    for (const auto& [question, files] : questions) EXPECT_EQ(found(store, question), files) << question;
    EXPECT_EQ(rows_of(store, "SELECT content, words FROM chunks WHERE content LIKE '%ป%' ORDER BY content"),
              (std::vector<std::string>{"ปา|NULL", "ป่า|NULL", "ป้า|NULL"}));
    EXPECT_EQ(rows_of(store, "PRAGMA user_version"), std::vector<std::string>{"6"});
}
