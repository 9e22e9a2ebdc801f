// The SQLite store on a file damaged after this process found it sound: a write that meets
// the damage is undone, leaves the file as it was, and no later write goes through.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "test_support.hpp"

namespace {

namespace ds = qavo::platform::qavo_datastore;
namespace stdfs = std::filesystem;
using qavo::support::Value;
using qavo::testing::error_of;

ds::Chunk chunk(const std::string& id, const std::string& text) {
    ds::Chunk c;
    c.id = id;
    c.content = text;
    c.metadata = Value{{"file_id", "f"}, {"chunk_id", id}, {"order", 1}};
    return c;
}

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The byte offset of the first page of the table `name`.
long root_offset(const std::string& path, const std::string& name) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(("file:" + path + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT (rootpage - 1) * (SELECT page_size FROM pragma_page_size) FROM sqlite_master WHERE name = ?",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const long offset = sqlite3_step(s) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(s, 0)) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return offset;
}

/// Every file of a folder with its bytes.
std::map<std::string, std::string> folder(const std::string& path) {
    std::map<std::string, std::string> out;
    for (const auto& entry : stdfs::directory_iterator(path)) out[entry.path().filename()] = bytes_of(entry.path());
    return out;
}

std::vector<ds::Chunk> chunks(const std::string& prefix, int count) {
    std::vector<ds::Chunk> out;
    for (int i = 0; i < count; ++i) out.push_back(chunk(prefix + std::to_string(i), "rain water tank " + std::to_string(i * 7919)));
    return out;
}

TEST(SQLiteDataStoreDamage, AWriteThatMeetsDamageIsUndoneAndNoLaterWriteGoesThrough) {
    // Two indexes in one file; the second's full-text pages are garbled behind the process's
    // back after it found the file sound, its time kept, so that only a write can meet the damage.
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    for (const char* index : {"chunks", "other"}) {
        ds::SQLiteDataStore store(path, index);
        store.with_fulltext({});
        store.fulltext()->create(chunks(index, 300));
    }
    {
        ds::SQLiteDataStore checked(path);
        checked.check_before_writing();  // found sound; not read again while the file stays as it is
    }
    const auto modified = stdfs::last_write_time(path);
    const long root = root_offset(path, "other_fts_data");
    ASSERT_GT(root, 0);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(root + 8);
        f << std::string(200, '\xa5');
    }
    stdfs::last_write_time(path, modified);
    const auto damaged = folder(dir.path());

    {
        ds::SQLiteDataStore sound(path, "chunks"), other(path, "other");
        sound.with_fulltext({});
        other.with_fulltext({});
        // One transaction: rows written into the sound index first, then the damage met.
        ds::StoreTransactionPtr t = sound.begin_transaction();
        sound.fulltext()->create(chunks("new", 600));
        const std::string error = error_of([&] { other.fulltext()->create({chunk("n1", "hailstones on the roof")}); });
        EXPECT_EQ(error.rfind(path + " is damaged (SQLite: ", 0), 0u) << error;
        EXPECT_NE(error.find("; nothing was written to it, and it is as it was. Ingest the documents again into a new store"),
                  std::string::npos)
            << error;
        EXPECT_NE(error_of([&] { t->commit(); }), "(no error)");
        t.reset();
        // The file found damaged takes no later write, even one that touches only sound pages.
        EXPECT_NE(error_of([&] { sound.fulltext()->create({chunk("n2", "a second note")}); }).find(path + " is damaged"),
                  std::string::npos);
        ds::SQLiteDataStore fresh(path, "chunks");
        fresh.with_fulltext({});
        EXPECT_NE(error_of([&] { fresh.fulltext()->create({chunk("n3", "a third note")}); }).find(path + " is damaged"),
                  std::string::npos);
    }
    // Every connection closed: the folder holds the damaged file as it was, and nothing beside it.
    EXPECT_EQ(folder(dir.path()), damaged);
}

}  // namespace
