// The SQLite store's connections: writers side by side, transactions, and the write-ahead log
// folded on request and by a thread of its own.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_tests.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using ds::Chunk;

using namespace store_test;

TEST(SQLiteDataStore, TwoConnectionsWriteOneFileConcurrently) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path);  // creates the schema
    auto writer = [&](const std::string& file) {
        auto store = open(path);
        for (int b = 0; b < 20; ++b) {
            std::vector<Chunk> batch;
            for (int i = 0; i < 25; ++i) batch.push_back(chunk(file + std::to_string(b * 25 + i), file, b * 25 + i, "t"));
            store->fulltext()->create(batch);
        }
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    auto store = open(path);
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.file_id", "a")), 500);
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.file_id", "b")), 500);
}

TEST(SQLiteDataStore, ATransactionStandsWholeOrNotAtAll) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::vector<Chunk> old_chunks;
    for (int i = 0; i < 5; ++i) old_chunks.push_back(chunk("old" + std::to_string(i), "f", i, "old text"));
    store->fulltext()->create(old_chunks);
    auto reader = open(path);  // another connection, as another process would read
    auto count_f = [&] { return reader->get_size(ds::F::eq("metadata.file_id", "f")); };

    auto replace = [&](bool fail) {
        ds::StoreTransactionPtr t = store->begin_transaction();
        ASSERT_TRUE(t);
        store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"));
        for (int b = 0; b < 3; ++b) {
            std::vector<Chunk> batch;
            for (int i = 0; i < 4; ++i) batch.push_back(chunk("new" + std::to_string(b * 4 + i), "f", b * 4 + i, "new text"));
            // A second instance of the same store, as an indexer builds when it caches none,
            // writes into the same transaction instead of waiting for it.
            auto second = open(path);
            second->fulltext()->create(batch);
            EXPECT_EQ(count_f(), 5);  // readers see the old chunks until the commit
        }
        if (!fail) t->commit();
    };
    replace(true);
    EXPECT_EQ(count_f(), 5);
    EXPECT_EQ(reader->fulltext()->search("old", 10).size(), 5u);
    replace(false);
    EXPECT_EQ(count_f(), 12);
    EXPECT_TRUE(reader->fulltext()->search("old", 10).empty());

    // A write that fails inside a transaction undoes only itself; the transaction goes on.
    ds::StoreTransactionPtr t = store->begin_transaction();
    Chunk bad = chunk("bad", "g", 1, "x");
    bad.metadata["name"] = std::string("\xff\xfe", 2);
    EXPECT_THROW(store->fulltext()->create(std::vector<Chunk>{chunk("ok", "g", 1, "x"), bad}), qavo::support::ValueError);
    store->fulltext()->create(chunk("ok2", "g", 2, "x"));
    t->commit();
    EXPECT_EQ(ids(reader->fulltext()->retrieve(ds::F::eq("metadata.file_id", "g"), {})), (std::vector<std::string>{"ok2"}));
}

// A write that fails inside a transaction after statements of its rows went in (a write of
// many records goes in statements of up to 4,096 rows) takes them all out again: none of its
// rows stands once the transaction commits, and the transaction's other writes do.
TEST(SQLiteDataStore, AWriteThatFailsInsideATransactionLeavesNoneOfItsRows) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    store->fulltext()->create(chunk("before", "f", 0, "zbefore text"));
    std::vector<Chunk> many;
    for (int i = 0; i < 5000; ++i) many.push_back(chunk("g" + std::to_string(i), "g", i, "zmany row " + std::to_string(i)));
    many.back().metadata["name"] = std::string("\xff\xfe", 2);  // its statement fails as its rows are made
    ds::StoreTransactionPtr t = store->begin_transaction();
    store->fulltext()->create(chunk("kept", "k", 0, "zkept text"));
    EXPECT_THROW(store->fulltext()->create(many), qavo::support::ValueError);
    store->fulltext()->create(chunk("after", "k", 1, "zafter text"));
    t->commit();
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.file_id", "g")), 0);
    EXPECT_EQ(ids(store->fulltext()->retrieve(std::nullopt, {})), (std::vector<std::string>{"before", "kept", "after"}));
    EXPECT_TRUE(store->fulltext()->search("zmany", 10).empty());
    EXPECT_EQ(rows_of(path, "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'zmany'"), std::vector<std::string>{"0"});
}

TEST(SQLiteDataStore, CheckpointEmptiesTheWriteAheadLog) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::vector<Chunk> chunks;
    for (int i = 0; i < 200; ++i) chunks.push_back(chunk("c" + std::to_string(i), "f", i, std::string(500, 'a' + i % 26)));
    store->fulltext()->create(chunks);
    store->fulltext()->create(chunks);  // a second transaction, in the log
    ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);
    store->checkpoint();
    EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
    EXPECT_EQ(open(path)->get_size(std::nullopt), 200);
}

/// Writes 600 KB into `store` (far below the writer's own folding point, so that only the
/// folding thread moves it into the file) and waits for the file to hold it, up to a minute
/// (a loaded machine runs the thread late).
bool folded_by_the_thread(ds::BaseDataStore& store, const std::string& path) {
    const auto before = std::filesystem::file_size(path);
    std::vector<Chunk> chunks;
    for (int i = 0; i < 300; ++i) chunks.push_back(chunk("c" + std::to_string(i), "f", i, std::string(2000, 'a' + i % 26)));
    store.fulltext()->create(chunks);
    bool folded = false;
    for (int i = 0; i < 3000 && !folded; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        folded = std::filesystem::file_size(path) > before + 600000;
    }
    return folded;
}

// While writes go on, a thread folds the log into the file without a call to `checkpoint`; it
// leaves alone a file the store has not written to (another program's database, in the same
// mode and with a log of its own, put where the store was to be made).
TEST(SQLiteDataStore, FoldsTheLogOnAThreadOfItsOwnOnlyIntoItsOwnFile) {
    qavo::testing::TempDir dir;
    const std::string foreign = dir.file("other.db");
    {
        auto store = open(foreign);
        auto folding = store->checkpoint_in_background();
        ASSERT_NE(folding, nullptr);
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &other), SQLITE_OK);
        for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA wal_autocheckpoint=0", "CREATE TABLE notes(x)",
                                "INSERT INTO notes VALUES (randomblob(50000))"})
            ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        const std::string db_before = bytes_of(foreign), wal_before = bytes_of(foreign + "-wal");
        EXPECT_THROW(store->fulltext()->create(chunk("a", "f", 1, "text")), std::exception);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(bytes_of(foreign), db_before);
        EXPECT_EQ(bytes_of(foreign + "-wal"), wal_before);
        sqlite3_close(other);
    }

    const std::string path = dir.file("s.db");
    auto store = open(path);
    auto folding = store->checkpoint_in_background();
    store->fulltext()->create(chunk("first", "f", 0, "made in its own transaction"));
    ASSERT_LT(std::filesystem::file_size(path), 500000u);  // the tables, a page each
    EXPECT_TRUE(folded_by_the_thread(*store, path));
    folding.reset();
    EXPECT_EQ(open(path)->get_size(std::nullopt), 301);
}

// A new store goes over to its log after its first commit; a fold thread that looked at the
// file before then (during a long first transaction) still folds the log once it is there.
TEST(SQLiteDataStore, FoldsTheLogOfAStoreItSawBeforeItsFirstCommit) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    auto folding = store->checkpoint_in_background();
    {
        ds::StoreTransactionPtr first = store->begin_transaction();
        store->fulltext()->create(chunk("first", "f", 0, "made in the store's first transaction"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread looks in meanwhile
        first->commit();
    }
    ASSERT_LT(std::filesystem::file_size(path), 500000u);  // the tables, a page each
    EXPECT_TRUE(folded_by_the_thread(*store, path));
}
