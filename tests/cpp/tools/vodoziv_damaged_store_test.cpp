// The command-line host on stores damaged by the test itself: an ingest into a damaged store
// is refused before it writes and leaves the file byte for byte, a search says the store is
// damaged, both name it and say what to do; a search leaves the store's folder as it was.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "run_vodoziv.hpp"
#include "support/process.hpp"
#include "test_support.hpp"

namespace {

namespace stdfs = std::filesystem;
using qavo::support::process::RunResult;

using vodoziv_test::vodoziv;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// Every file of a folder with its bytes.
std::map<std::string, std::string> folder(const std::string& path) {
    std::map<std::string, std::string> out;
    for (const auto& entry : stdfs::directory_iterator(path)) out[entry.path().filename()] = read_file(entry.path());
    return out;
}

/// Ten text files of a few dozen chunks each, ingested into `store`, which then stands alone.
void make_store(const qavo::testing::TempDir& dir, const std::string& store) {
    static const char* words[] = {"tank", "gutter", "rain",  "water", "pump",   "filter", "roof",   "pipe",
                                  "valve", "flow",  "winter", "frost", "leaves", "dust",  "screen", "level"};
    const std::string docs = dir.file("docs");
    stdfs::create_directories(docs);
    uint32_t seed = 7;
    for (int f = 0; f < 10; ++f) {
        std::ofstream out(docs + "/f" + std::to_string(f) + ".txt");
        for (int p = 0; p < 40; ++p) {
            out << "Part " << p << " of file " << f << "\n\n";
            for (int w = 0; w < 80; ++w) {
                seed = seed * 1664525u + 1013904223u;
                out << words[(seed >> 16) % 16] << (seed >> 24) % 97 << (w == 79 ? ".\n\n" : " ");
            }
        }
    }
    const RunResult made = vodoziv({"ingest", docs, "--store", store});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    stdfs::remove_all(docs);
    ASSERT_EQ(folder(dir.path()).size(), 1u);
}

/// The page size and the first page of the table `name` (its root).
std::pair<long, long> root_page(const std::string& store, const std::string& name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(("file:" + store + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    long page_size = 0, root = 0;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = ?",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW) {
        root = sqlite3_column_int64(s, 0);
        page_size = sqlite3_column_int64(s, 1);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return {page_size, root};
}

void overwrite(const std::string& path, long offset, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Damage {
    const char* name;
    std::function<void(const std::string&)> make;
};

const Damage kDamages[] = {
    {"bytes over a page of the full-text index",
     [](const std::string& store) {
         auto [page_size, root] = root_page(store, "chunks_fts_data");
         ASSERT_GT(root, 1);
         overwrite(store, (root - 1) * page_size + 8, std::string(200, '\xa5'));
     }},
    {"truncated to half", [](const std::string& store) { stdfs::resize_file(store, stdfs::file_size(store) / 2); }},
    {"zeroed header", [](const std::string& store) { overwrite(store, 0, std::string(100, '\0')); }},
};

void expect_names_damage(const std::string& err, const std::string& store) {
    EXPECT_NE(err.find("vodoziv: "), std::string::npos) << err;
    EXPECT_NE(err.find(store + " is damaged ("), std::string::npos) << err;
    EXPECT_NE(err.find("Ingest the documents again into a new store: they, not this file, are the source of its "
                       "chunks"),
              std::string::npos)
        << err;
}

TEST(VodozivDamagedStore, AnIngestIsRefusedUnwrittenAndASearchSaysTheStoreIsDamaged) {
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        qavo::testing::TempDir dir;
        const std::string store = dir.file("damaged.db");
        make_store(dir, store);
        damage.make(store);
        qavo::testing::TempDir notes;
        const std::string note = notes.file("new-note.txt");
        std::ofstream(note) << "A new note about hailstones on the roof.\n";
        const auto before = folder(dir.path());

        const RunResult ingest = vodoziv({"ingest", note, "--store", store});
        EXPECT_EQ(ingest.exit_code, 1) << ingest.out << ingest.err;
        EXPECT_EQ(ingest.out.find("indexed"), std::string::npos) << ingest.out;
        expect_names_damage(ingest.err, store);
        EXPECT_EQ(folder(dir.path()), before);

        const RunResult search = vodoziv({"search", store, "rain", "water", "hailstones"});
        EXPECT_EQ(search.exit_code, 1) << search.out << search.err;
        expect_names_damage(search.err, store);
        EXPECT_EQ(folder(dir.path()), before);
    }
}

/// Runs `sql` on the store (none when empty), and answers SQLite's quick_check of it.
std::string run_sql(const std::string& store, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(store.c_str(), &db);
    if (!sql.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return error;
    }
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s, nullptr);
    std::string answer = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
    sqlite3_finalize(s);
    sqlite3_close(db);
    return answer;
}

/// The line of a failed file, and the summary, say the store is damaged and what to do.
void expect_file_names_damage(const RunResult& run, const std::string& store) {
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::string said = run.out + run.err;
    EXPECT_NE(said.find(store + " is damaged ("), std::string::npos) << said;
    EXPECT_NE(said.find("Ingest the documents again into a new store"), std::string::npos) << said;
}

TEST(VodozivDamagedStore, AWriteTheIndexCannotGiveBackIsUndoneAndSaidDamaged) {
    // Every block of the full-text index but its header rows garbled: a new file's words could
    // never be found, so its write is not reported as stored.
    qavo::testing::TempDir dir;
    const std::string store = dir.file("garbled.db");
    make_store(dir, store);
    // Written through SQLite: its pages stay sound.
    ASSERT_EQ(run_sql(store, "UPDATE chunks_fts_data SET block = randomblob(length(block)) WHERE id > 10"), "ok");
    const auto before = folder(dir.path());
    qavo::testing::TempDir notes;
    std::ofstream(notes.file("new.txt")) << "A new note about zqnewword on the roof.\n";

    const RunResult ingest = vodoziv({"ingest", notes.file("new.txt"), "--store", store});
    EXPECT_NE(ingest.out.find("indexed 0 of 1 file(s); nothing was written"), std::string::npos) << ingest.out;
    expect_file_names_damage(ingest, store);
    EXPECT_EQ(folder(dir.path()), before);
}

TEST(VodozivDamagedStore, ARecordGarbledWhereSQLiteCannotSeeIsSaidDamagedWhenRead) {
    // 200 bytes of a record's text, or of its metadata, garbled on the disk: its pages stay
    // sound, and the record can no longer be decoded.
    const std::pair<const char*, const char*> kGarbled[] = {{"text", "Part 7 of file 3"}, {"metadata", "\"source_type\""}};
    for (const auto& [what, at] : kGarbled) {
        SCOPED_TRACE(what);
        qavo::testing::TempDir dir;
        const std::string store = dir.file("garbled.db");
        make_store(dir, store);
        const std::string bytes = read_file(store);
        const size_t offset = bytes.find(at);
        ASSERT_NE(offset, std::string::npos);
        overwrite(store, static_cast<long>(offset), std::string(200, '\x9a'));
        ASSERT_EQ(run_sql(store, ""), "ok");
        const RunResult search = vodoziv({"search", store, "part", "file", "--limit", "1000"});
        EXPECT_EQ(search.exit_code, 1) << search.out << search.err;
        expect_names_damage(search.err, store);
        EXPECT_NE(search.err.find("cannot be decoded"), std::string::npos) << search.err;
    }
}

TEST(VodozivDamagedStore, AGarbageLogBesideASoundStoreIsNoDamage) {
    // SQLite reads a log whose header is not its own as empty: the store is sound as it stands.
    qavo::testing::TempDir dir;
    const std::string store = dir.file("sound.db");
    make_store(dir, store);
    std::string garbage;
    for (int i = 0; i < 64 * 1024; ++i) garbage += static_cast<char>(i * 131 % 251);
    std::ofstream(store + "-wal", std::ios::binary) << garbage;
    std::ofstream(dir.file("note.txt")) << "A new note about hailstones on the roof.\n";

    const RunResult ingest = vodoziv({"ingest", dir.file("note.txt"), "--store", store});
    ASSERT_EQ(ingest.exit_code, 0) << ingest.err;
    const RunResult search = vodoziv({"search", store, "hailstones"});
    ASSERT_EQ(search.exit_code, 0) << search.err;
    EXPECT_NE(search.out.find("note.txt  (score"), std::string::npos) << search.out;
}

TEST(VodozivDamagedStore, ASearchLeavesTheStoresFolderAsItFoundIt) {
    qavo::testing::TempDir dir;
    const std::string store = dir.file("reg.db");
    make_store(dir, store);
    const auto before = folder(dir.path());
    const RunResult search = vodoziv({"search", store, "rain"});
    ASSERT_EQ(search.exit_code, 0) << search.err;
    EXPECT_NE(search.out.find("1. "), std::string::npos) << search.out;
    EXPECT_EQ(folder(dir.path()), before);
}

}  // namespace
