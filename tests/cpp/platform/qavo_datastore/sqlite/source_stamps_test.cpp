// The stamps a writer keeps per file beside the records of an index: they stand only beside the
// records they were kept with, whoever writes the records afterwards, and commit or go with them.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;

namespace {

using Stamps = std::map<std::string, std::string>;

// Every record made here carries order 1; the tests filter records and key the stamps by the file
// id in the metadata.
ds::Chunk record(const std::string& id, const std::string& file, const std::string& text) {
    ds::Chunk c;
    c.id = id;
    c.content = text;
    c.metadata = Value{{"file_id", file}, {"chunk_id", id}, {"order", 1}};
    return c;
}

// Opening only builds the store object, so, as the transaction test checks, asking an unwritten
// path for its stamps creates no file.
std::shared_ptr<ds::SQLiteDataStore> open(const std::string& path) {
    auto s = std::make_shared<ds::SQLiteDataStore>(path);
    s->with_fulltext({});
    return s;
}

/// A store of file "a" (records a1, a2), "b" (b1) and "c" (c1), with a stamp kept for a and b.
std::shared_ptr<ds::SQLiteDataStore> stamped_store(const std::string& path) {
    auto store = open(path);
    // Records are written before the stamps are kept; c gets records but no stamp, so a change to
    // c alone must leave the stamps of a and b as they are.
    store->fulltext()->create({record("a1", "a", "rain water"), record("a2", "a", "gutter"), record("b1", "b", "pump"),
                               record("c1", "c", "roof")});
    store->keep_source_stamps({{"a", "stamp of a"}, {"b", "stamp of b"}});
    return store;
}

/// Runs `sql` on the store file as another program would.
void run_sql(const std::string& path, const std::string& sql) {
    // A separate connection on the file, so its writes reach the store from outside the store
    // object; a failed statement is reported with its text and SQLite's message.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    sqlite3_close(db);
}

}  // namespace

// Each case starts from a freshly stamped store, makes one write, then checks which stamps a
// read-only store on the same file still finds.
TEST(SQLiteSourceStamps, AStampGoesWithAnyChangeToItsFilesRecordsWhoeverMakesIt) {
    // When a's records change, only b's stamp is left; moving a record from a to b touches both
    // files, so no stamp is left.
    const Stamps none_of_a{{"b", "stamp of b"}};
    const Stamps none_of_a_or_b{};
    const std::string insert = "INSERT INTO chunks (id, content, metadata, file_id, chunk_id, ord) VALUES ";
    struct Case {
        std::string what;
        std::function<void(ds::SQLiteDataStore&, const std::string& path)> write;
        Stamps left;
    };
    const std::vector<Case> cases = {
        {"the store writes a record of a again",
         [](ds::SQLiteDataStore& s, const std::string&) { s.fulltext()->create({record("a2", "a", "gutter")}); }, none_of_a},
        {"the store writes a new record of a",
         [](ds::SQLiteDataStore& s, const std::string&) { s.fulltext()->create({record("a3", "a", "frost")}); }, none_of_a},
        {"the store deletes a's records",
         [](ds::SQLiteDataStore& s, const std::string&) { s.fulltext()->delete_records(ds::F::eq("metadata.file_id", "a")); },
         none_of_a},
        {"the store patches a record's metadata",
         [](ds::SQLiteDataStore& s, const std::string&) {
             // Changing only a record's metadata still counts as a change to a's records and takes
             // a's stamp.
             s.fulltext()->update(Value{{"metadata", {{"note", 1}}}}, ds::F::eq("metadata.chunk_id", "a1"));
         },
         none_of_a},
        {"another program inserts a record of a",
         [&](ds::SQLiteDataStore&, const std::string& p) { run_sql(p, insert + "('a9', 'leaves', '{}', 'a', 'a9', 9)"); },
         none_of_a},
        {"another program changes a record's text",
         [](ds::SQLiteDataStore&, const std::string& p) { run_sql(p, "UPDATE chunks SET content = 'dust' WHERE id = 'a1'"); },
         none_of_a},
        {"another program deletes a record",
         [](ds::SQLiteDataStore&, const std::string& p) { run_sql(p, "DELETE FROM chunks WHERE id = 'a2'"); }, none_of_a},
        {"another program moves a record to b",
         [](ds::SQLiteDataStore&, const std::string& p) { run_sql(p, "UPDATE chunks SET file_id = 'b' WHERE id = 'a2'"); },
         none_of_a_or_b},
        {"another program replaces a's record by c's, by id",
         [&](ds::SQLiteDataStore&, const std::string& p) {
             // The id 'a1' already exists, so the conflict on the id deletes a's row before a row
             // of c is inserted; the deletion is what takes a's stamp.
             run_sql(p, "INSERT OR REPLACE INTO chunks (id, content, metadata, file_id, chunk_id, ord) VALUES "
                        "('a1', 'screen', '{}', 'c', 'a1', 1)");
         },
         none_of_a},
        {"another program replaces a's record by c's, by rowid",
         [&](ds::SQLiteDataStore&, const std::string& p) {
             // The new row reuses a1's rid under the new id 'c7', so it replaces a's row by rowid
             // rather than by id.
             run_sql(p, "REPLACE INTO chunks (rid, id, content, metadata, file_id, chunk_id, ord) SELECT rid, 'c7', 'valve', "
                        "'{}', 'c', 'c7', 7 FROM chunks WHERE id = 'a1'");
         },
         none_of_a},
        {"another program moves c's record onto a's id",
         [](ds::SQLiteDataStore&, const std::string& p) { run_sql(p, "UPDATE OR REPLACE chunks SET id = 'a2' WHERE id = 'c1'"); },
         none_of_a},
        {"another program changes c's record only",
         [](ds::SQLiteDataStore&, const std::string& p) { run_sql(p, "UPDATE chunks SET content = 'flow' WHERE id = 'c1'"); },
         Stamps{{"a", "stamp of a"}, {"b", "stamp of b"}}},
    };
    // Each case gets its own directory, so no case sees the file of another.
    for (const Case& c : cases) {
        qavo::testing::TempDir dir;
        const std::string path = dir.file("s.db");
        auto store = stamped_store(path);
        // Before each write, both stamps must be present, so the stamps the case leaves come from
        // its own write alone.
        ASSERT_EQ(store->source_stamps(), (Stamps{{"a", "stamp of a"}, {"b", "stamp of b"}}));
        c.write(*store, path);
        // A second, read-only store object reads only what reached the file, not what the writing
        // object holds.
        EXPECT_EQ(ds::SQLiteDataStore(path, "chunks", 30, /*read_only=*/true).source_stamps(), c.left) << c.what;
    }
}

TEST(SQLiteSourceStamps, AStampCommitsWithTheRecordsOfItsTransactionOrGoesWithThem) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    // Reading stamps from a path with no store gives an empty map and must leave no file behind.
    EXPECT_TRUE(open(path)->source_stamps().empty());
    EXPECT_FALSE(std::filesystem::exists(path)) << "reading the stamps made a store";
    auto store = stamped_store(path);

    // A file written again as the host writes it: its records set aside, written anew (one of
    // them no longer), then its stamp, all in one transaction.
    {
        // The file a is written again: a2 is dropped, a1 is rewritten, and a's stamp is replaced.
        // All of it commits together, and b's stamp and records stay as they were.
        ds::StoreTransactionPtr t = store->begin_transaction();
        store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "a"));
        store->fulltext()->create({record("a1", "a", "rain water again")});
        store->keep_source_stamps({{"a", "stamp of a, again"}});
        t->commit();
    }
    EXPECT_EQ(store->source_stamps(), (Stamps{{"a", "stamp of a, again"}, {"b", "stamp of b"}}));
    EXPECT_EQ(store_test::rows_of(path, "SELECT id FROM chunks WHERE file_id = 'a'"), std::vector<std::string>{"a1"});

    // Undone, the transaction takes the new stamp and the records' changes alike.
    {
        // The transaction ends without a commit, so leaving the block undoes the deletion, both
        // creates and the new stamp. Afterwards b keeps its old stamp and its one record, "pump".
        ds::StoreTransactionPtr t = store->begin_transaction();
        store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "b"));
        store->fulltext()->create({record("b1", "b", "pump again"), record("b2", "b", "filter")});
        store->keep_source_stamps({{"b", "stamp of b, again"}});
    }
    EXPECT_EQ(store->source_stamps(), (Stamps{{"a", "stamp of a, again"}, {"b", "stamp of b"}}));
    EXPECT_EQ(store_test::rows_of(path, "SELECT content FROM chunks WHERE file_id = 'b'"), std::vector<std::string>{"pump"});
}
