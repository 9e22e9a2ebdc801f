// Opening an SQLite store: its settings, the files it refuses and leaves as they were, its
// mark, a missing store, read-only folders and index names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/qavo_datastore/sqlite/schema.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "sqlite_store_tests.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;
using ds::Chunk;
using qavo::testing::error_of;

using namespace store_test;

TEST(SQLiteDataStore, RejectsBadSettings) {
    qavo::testing::TempDir dir;
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("s.db"), "bad name; drop"), qavo::support::ValueError);
    EXPECT_THROW(ds::SQLiteDataStore(""), qavo::support::ValueError);
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("missing/dir/s.db")), qavo::support::FileNotFoundError);
    auto store = open(dir.file("s.db"));
    EXPECT_THROW(store->vector(), qavo::support::AttributeError);
}

// A store in a folder this process cannot write is still read (searched, counted, listed);
// only writes fail. The reading runs in a child process without root's rights, since root
// may write anywhere.
TEST(SQLiteDataStore, ReadsAStoreInAReadOnlyFolder) {
    qavo::testing::TempDir dir;
    const std::string folder = dir.file("ro");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string path = folder + "/s.db";
    {
        auto store = open(path);
        store->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "alpha beta"), chunk("b", "f", 2, "gamma")});
    }
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(10);
        try {
            auto store = open(path);
            if (store->get_size(std::nullopt) != 2) code = 11;
            else if (store->fulltext()->search("gamma", 5).size() != 1) code = 12;
            else {
                try {
                    store->fulltext()->create(std::vector<Chunk>{chunk("c", "f", 3, "delta")});
                    code = 13;  // a write must fail
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = 14;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SQLiteDataStore, ReadOnlyOpeningCreatesNothingAndNamesTheIndexes) {
    qavo::testing::TempDir dir;
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("none.db"), "chunks", 1, true), qavo::support::FileNotFoundError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.db")));
    ds::SQLiteDataStore(dir.file("s.db"), "notes").begin_transaction()->commit();  // creates the index
    ds::SQLiteDataStore(dir.file("s.db"), "laws").begin_transaction()->commit();
    EXPECT_EQ(ds::SQLiteDataStore::index_names(dir.file("s.db")), (std::vector<std::string>{"laws", "notes"}));
    try {
        ds::SQLiteDataStore(dir.file("s.db"), "chunks", 1, true);
        ADD_FAILURE() << "opened a missing index";
    } catch (const ds::NotFoundError& e) {
        EXPECT_EQ(std::string(e.what()), "no index 'chunks' in " + dir.file("s.db") + " (its indexes: laws, notes)");
    }
    EXPECT_EQ(ds::SQLiteDataStore::index_names(dir.file("s.db")).size(), 2u);
    ds::SQLiteDataStore reader(dir.file("s.db"), "notes", 1, true);
    EXPECT_TRUE(reader.read_only());
    EXPECT_TRUE(reader.search("anything", 5).empty());
    EXPECT_THROW(ds::SQLiteDataStore(dir.path(), "chunks"), qavo::support::ValueError);  // a folder
}

TEST(SQLiteDataStore, RefusesWhatIsNotItsStoreAndLeavesItAsItWas) {
    qavo::testing::TempDir dir;
    struct Case {
        std::string name;
        std::vector<std::string> statements;  // empty: written as plain bytes below
        std::string message;
    } cases[] = {
        {"app.db", {"PRAGMA journal_mode=WAL", "CREATE TABLE people (name TEXT)", "INSERT INTO people VALUES ('ann')"},
         "is not a qavo store (a SQLite database with tables of its own: people)"},
        {"chunks.db", {"CREATE TABLE chunks (id TEXT, content TEXT)"}, "tables of its own: chunks"},
        {"fts.db", {"CREATE TABLE chunks (id TEXT)", "CREATE VIRTUAL TABLE chunks_fts USING fts5(content)"},
         "tables of its own: chunks, chunks_fts"},
        {"other_app.db", {"PRAGMA application_id = 42", "CREATE TABLE t (x)"},
         "a SQLite database of another application, application id 0x0000002a"},
        {"later.db", {"PRAGMA application_id = " + std::to_string(ds::sqlite_detail::kApplicationId),
                      "PRAGMA user_version = 99", "CREATE TABLE t (x)"},
         "is a qavo store of a later format (99) than this version reads (" + std::to_string(ds::sqlite_detail::kFormatVersion) + ")"},
        {"empty_db.db", {"PRAGMA user_version = 1"}, "a SQLite database of no store"},
        {"notes.txt", {}, "is not a qavo store (not a SQLite database)"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        if (c.statements.empty()) std::ofstream(path) << std::string(200, 'x');
        else make_database(path, c.statements);
        const std::string before = bytes_of(path);
        const auto beside = [&] { return std::filesystem::exists(path + "-wal") + 2 * std::filesystem::exists(path + "-journal"); };
        const int beside_before = beside();
        for (bool read_only : {false, true}) {
            std::string error = error_of([&] { ds::SQLiteDataStore(path, "chunks", 1, read_only); });
            EXPECT_EQ(error.rfind(path + " is ", 0), 0u) << error;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        }
        EXPECT_THROW(ds::SQLiteDataStore::index_names(path), qavo::support::ValueError) << c.name;
        EXPECT_EQ(bytes_of(path), before) << c.name;
        EXPECT_EQ(beside(), beside_before) << c.name;
    }
    // What is not a file at all is refused before anything opens it (a FIFO would never answer).
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    for (bool read_only : {false, true})
        EXPECT_NE(error_of([&] { ds::SQLiteDataStore(dir.file("fifo"), "chunks", 1, read_only); })
                      .find(dir.file("fifo") + " is a FIFO, not a store"),
                  std::string::npos);
    EXPECT_NE(error_of([] { ds::SQLiteDataStore("/dev/null"); }).find("/dev/null is a device, not a store"), std::string::npos);
}

TEST(SQLiteDataStore, MarksNewStoresAndAdoptsStoresOfEarlierVersions) {
    qavo::testing::TempDir dir;
    // A zero-byte file may become a store; its mark reaches the file itself.
    { std::ofstream(dir.file("zero.db")); }
    open(dir.file("zero.db"))->fulltext()->create(chunk("a", "f", 1, "alpha"));
    const std::string mark = std::to_string(ds::sqlite_detail::kApplicationId);
    EXPECT_EQ(pragma_of(dir.file("zero.db"), "application_id"), mark);
    EXPECT_EQ(pragma_of(dir.file("zero.db"), "user_version"), std::to_string(ds::sqlite_detail::kFormatVersion));
    EXPECT_EQ(pragma_of(dir.file("zero.db"), "journal_mode"), "wal");

    // A store of an earlier version: the same tables, no mark, in WAL mode, two indexes.
    std::vector<std::string> legacy{"PRAGMA journal_mode=WAL"};
    for (const char* index : {"chunks", "laws"})
        for (const auto& sql : ds::sqlite_detail::schema_statements(index)) legacy.push_back(sql);
    legacy.push_back(R"(INSERT INTO chunks (id, content, metadata, file_id, chunk_id, ord) VALUES ('old', 'kept text', '{"file_id": "f", "chunk_id": "old", "order": 1.0}', 'f', 'old', 1.0))");
    make_database(dir.file("old.db"), legacy);
    EXPECT_EQ(ds::SQLiteDataStore::index_names(dir.file("old.db")), (std::vector<std::string>{"chunks", "laws"}));
    {
        ds::SQLiteDataStore reader(dir.file("old.db"), "chunks", 1, true);
        EXPECT_EQ(reader.search("kept", 5).size(), 1u);
    }
    EXPECT_EQ(pragma_of(dir.file("old.db"), "application_id"), "0");  // reading marks nothing
    {
        auto store = open(dir.file("old.db"));
        store->fulltext()->create(chunk("new", "f", 2, "added text"));
        EXPECT_EQ(store->get_size(std::nullopt), 2);
    }
    EXPECT_EQ(pragma_of(dir.file("old.db"), "application_id"), mark);

    // One table more than a store holds, and it is someone else's file.
    legacy.push_back("CREATE TABLE notes (x)");
    make_database(dir.file("old_plus.db"), legacy);
    EXPECT_NE(error_of([&] { open(dir.file("old_plus.db")); }).find("tables of its own: chunks, chunks_fts"),
              std::string::npos);
}

TEST(SQLiteDataStore, ReadingAMissingStoreCreatesNothingAndAWriteCreatesIt) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("typo.db");
    auto store = open(path);
    store->with_vector({});
    const std::string missing = "no store at " + path;
    EXPECT_EQ(error_of([&] { store->search("x", 5); }), missing);
    EXPECT_EQ(error_of([&] { store->get_size(std::nullopt); }), missing);
    EXPECT_EQ(error_of([&] { store->fulltext()->retrieve(std::nullopt, {}); }), missing);
    EXPECT_EQ(error_of([&] { store->vector()->search_by_vector({1, 0}, 5); }), missing);
    EXPECT_THROW(store->search("x", 5), qavo::support::FileNotFoundError);
    // Nothing to delete or update where there is no store.
    EXPECT_THROW(store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f")), ds::NotFoundError);
    EXPECT_THROW(store->fulltext()->update(Value{{"metadata", Value{{"k", 1}}}}, ds::F::eq("metadata.file_id", "f")),
                 qavo::support::FileNotFoundError);
    store->checkpoint();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A first write that fails, or a first transaction undone, leaves no file behind.
    Chunk bad = chunk("bad", "f", 1, "x");
    bad.metadata["name"] = std::string("\xff\xfe", 2);
    EXPECT_THROW(store->fulltext()->create(std::vector<Chunk>{chunk("ok", "f", 0, "x"), bad}), qavo::support::ValueError);
    EXPECT_FALSE(std::filesystem::exists(path));
    {
        ds::StoreTransactionPtr undone = store->begin_transaction();
        store->fulltext()->create(chunk("u", "f", 1, "undone"));
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) ADD_FAILURE() << entry.path();

    store->fulltext()->create(chunk("a", "f", 1, "alpha"));
    EXPECT_EQ(store->search("alpha", 5).size(), 1u);
    // Another index of the same file reads as empty until written.
    auto other = std::make_shared<ds::SQLiteDataStore>(path, "other");
    other->with_fulltext({});
    EXPECT_EQ(other->get_size(std::nullopt), 0);
    EXPECT_EQ(other->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"))["deleted"], 0);
    EXPECT_EQ(ds::SQLiteDataStore::index_names(path), (std::vector<std::string>{"chunks"}));

    EXPECT_EQ(error_of([&] { ds::SQLiteDataStore(dir.file("no/such/s.db")); }),
              "the folder " + dir.file("no/such") + " of the store " + dir.file("no/such/s.db") + " does not exist");
}

TEST(SQLiteDataStore, RefusesIndexNamesThatClashWithItsOwnTables) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create(chunk("a", "f", 1, "alpha"));
    struct Case {
        std::string name;
        std::string message;  // empty: accepted
    } cases[] = {
        {"chunks_fts_data", "is a name the store gives its own tables"},
        {"Chunks_FTS", "is a name the store gives its own tables"},
        {"sqlite_master", "is a name the store gives its own tables"},
        {"CHUNKS", "clashes with the table 'chunks' that " + path + " holds already (SQLite names ignore case)"},
        {"chunks_order", "clashes with the index 'chunks_order'"},
        {"bad name", "must start with a letter or '_'"},
        {"9lives", "must start with a letter or '_'"},
        {std::string(65, 'a'), "at most 64"},
        {"notes", ""},
        {"chunks", ""},
    };
    for (const auto& c : cases) {
        std::string error = error_of([&] { ds::SQLiteDataStore(path, c.name).begin_transaction()->commit(); });
        if (c.message.empty()) EXPECT_EQ(error, "(no error)") << c.name;
        else EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(ds::SQLiteDataStore::index_names(path), (std::vector<std::string>{"chunks", "notes"}));
}
