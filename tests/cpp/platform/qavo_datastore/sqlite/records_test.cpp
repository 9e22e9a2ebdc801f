// The SQLite store's records: exact round trips, writes of many records and their read-back,
// order and windows, patches and deletes.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/qavo_datastore/sqlite/connection.hpp"
#include "platform/qavo_datastore/sqlite/left_out_records.hpp"
#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "store_tests.hpp"
#include "store_files.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;
using ds::Chunk;
using qavo::testing::error_of;

using namespace store_test;

TEST(SQLiteDataStore, KeepsMetadataExactlyAndOverwritesById) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    Chunk c = chunk("a", "f", 1.0, "Grüße aus Köln");
    c.metadata = Value::parse(
        R"({"z": 1, "file_id": "f", "chunk_id": "a", "order": 1.0, "nested": {"b": [1, 2.5, null, true], "a": "x"},
            "heading 1": "Title", "empty": {}, "big": 12345678901234, "neg": -0.1})");
    store->fulltext()->create(std::vector<Chunk>{c});
    auto got = store->fulltext()->retrieve(ds::F::eq("metadata.chunk_id", "a"), {});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].content, "Grüße aus Köln");
    EXPECT_EQ(got[0].metadata.dump(), c.metadata.dump());  // key order, 1.0 stays a float

    c.content = "replaced";
    store->fulltext()->create(c);
    EXPECT_EQ(store->get_size(std::nullopt), 1);
    EXPECT_EQ(store->fulltext()->retrieve(std::nullopt, {})[0].content, "replaced");
}

// A call writes its records many to a statement: a call of several statements' worth, an id
// given twice in one call (the later record stands) and rewrites that change the text must
// leave the table and its full-text index agreeing.
TEST(SQLiteDataStore, WritesManyRecordsPerCallAndKeepsTheFullTextIndexWhole) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::vector<Chunk> chunks;
    for (int i = 0; i < 700; ++i)
        chunks.push_back(chunk("c" + std::to_string(i), "f", i, i % 7 ? "plain words" : "kestrel " + std::to_string(i)));
    chunks.push_back(chunk("c3", "f", 3, "osprey again"));  // c3 again, in the same call
    store->fulltext()->create(chunks);
    EXPECT_EQ(store->get_size(std::nullopt), 700);
    EXPECT_EQ(store->fulltext()->retrieve(ds::F::eq("metadata.chunk_id", "c3"), {})[0].content, "osprey again");
    EXPECT_EQ(store->fulltext()->search("kestrel", 1000).size(), 100u);
    EXPECT_EQ(ids({store->fulltext()->search("osprey", 10)[0].chunk}), (std::vector<std::string>{"c3"}));

    for (auto& c : chunks) c.content = c.content == "plain words" ? "kestrel" : "plain words";
    store->fulltext()->create(chunks);
    EXPECT_EQ(store->fulltext()->search("kestrel", 1000).size(), 599u);  // c3 stands as its later record
    EXPECT_TRUE(store->fulltext()->search("osprey", 10).empty());

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO chunks_fts(chunks_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                           nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// A write is read back through the index by a few words its records share before it commits:
// however the records share their words, every record is found, and the write goes through.
TEST(SQLiteDataStore, AWriteIsReadBackWhateverWordsItsRecordsShare) {
    auto words = [](int record, int count, const std::string& at_70 = "") {
        std::string text;
        for (int w = 0; w < count; ++w) text += (w == 70 && !at_70.empty() ? at_70 : "w" + std::to_string(record * 1000 + w)) + " ";
        return text;
    };
    struct Case {
        const char* what;
        std::function<std::string(int)> text;
    };
    const Case cases[] = {
        {"one word in every record", [&](int i) { return "common " + words(i, 5); }},
        {"more groups than words chosen for many records", [&](int i) { return "group" + std::to_string(i % 9) + " " + words(i, 3); }},
        {"no word shared", [&](int i) { return words(i, 4); }},
        {"a word shared only past the first words read", [&](int i) { return words(i, 90, "heron"); }},
        {"records without words among the others", [&](int i) { return i % 4 ? "common " + words(i, 2) : std::string(i % 8 ? "" : "!!! ..."); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qavo::testing::TempDir dir;
        auto store = open(dir.file("s.db"));
        std::vector<Chunk> chunks;
        for (int i = 0; i < 60; ++i) chunks.push_back(chunk("c" + std::to_string(i), "f", i, c.text(i)));
        EXPECT_EQ(error_of([&] { store->fulltext()->create(chunks); }), "(no error)");
        EXPECT_EQ(store->get_size(std::nullopt), 60);
    }
}

// A record whose id, text or metadata is longer than SQLite takes is an error that names the
// write, the value's length and SQLite's limit, and writes nothing: never a record left out of
// its write unseen, nor a value cut where its length wrapped. The limit is lowered on the
// connection that writes, so that a short value stands for a long one.
TEST(SQLiteDataStore, AValueLongerThanSQLiteTakesIsAnErrorAndWritesNothing) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    store->fulltext()->create(chunk("kept", "f", 0, "kept text"));
    const std::string longer(2000, 'x');
    Chunk long_id = chunk(longer, "f", 1, "text");
    Chunk long_text = chunk("t", "f", 1, longer);
    Chunk long_metadata = chunk("m", "f", 1, "text");
    long_metadata.metadata["note"] = longer;
    struct Case {
        const char* what;
        Chunk record;
        const char* said;
    };
    const Case cases[] = {
        {"id", long_id, "a value of 2000 bytes is longer than the 1000 bytes SQLite takes"},
        {"text", long_text, "writing records 'other' to 't': a value of 2000 bytes is longer than the 1000 bytes SQLite takes"},
        {"metadata", long_metadata, "writing records 'other' to 'm': a value of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ds::StoreTransactionPtr t = store->begin_transaction();
        ASSERT_TRUE(t);
        const auto connection = qavo::platform::qavo_datastore::sqlite_detail::grouped_connection(
            qavo::platform::qavo_datastore::sqlite_detail::file_key_of(path));
        ASSERT_TRUE(connection);
        const int limit = sqlite3_limit(connection->db(), SQLITE_LIMIT_LENGTH, 1000);
        std::string error = "(no error)";
        try {
            store->fulltext()->create(std::vector<Chunk>{chunk("other", "f", 2, "other text"), c.record});
        } catch (const ds::StoreError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find("bytes is longer than the 1000 bytes SQLite takes"), std::string::npos) << error;
        sqlite3_limit(connection->db(), SQLITE_LIMIT_LENGTH, limit);
        t->commit();
    }
    EXPECT_EQ(ids(store->fulltext()->retrieve(std::nullopt, {})), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(store->fulltext()->search("text", 10).size(), 1u);
}

TEST(SQLiteDataStore, RetrievesInOrderWithWindowsAndFilters) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    std::vector<Chunk> chunks;
    for (int i : {3, 1, 5, 2, 4}) chunks.push_back(chunk("c" + std::to_string(i), "f", i, "text"));
    chunks.push_back(chunk("other", "g", 1, "text"));
    store->fulltext()->create(chunks);

    ds::QueryOptions o;
    o.order_by = "metadata.order";
    o.limit = 2;
    o.offset = 1;
    EXPECT_EQ(ids(store->fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o)),
              (std::vector<std::string>{"c2", "c3"}));
    o.offset = 4;
    EXPECT_EQ(ids(store->fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o)), (std::vector<std::string>{"c5"}));
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.file_id", "f")), 5);
    EXPECT_EQ(store->get_size(ds::F::and_(ds::F::eq("metadata.chunk_id", "c2"), ds::F::eq("metadata.file_id", "g"))), 0);
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.order", 1.0)), 2);
}

TEST(SQLiteDataStore, SortsByAMetadataKeyWhateverQuotesItsNameHolds) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    std::vector<Chunk> chunks;
    for (int i : {3, 1, 2}) {
        Chunk c = chunk("c" + std::to_string(i), "f", i, "text");
        c.metadata["it's"] = -i;
        chunks.push_back(std::move(c));
    }
    store->fulltext()->create(chunks);
    ds::QueryOptions o;
    o.order_by = "metadata.it's";
    EXPECT_EQ(ids(store->fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o)),
              (std::vector<std::string>{"c3", "c2", "c1"}));
    o.order_by = "metadata.x') --";
    EXPECT_EQ(ids(store->fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o)).size(), 3u);
}

TEST(SQLiteDataStore, UpdateMergesPatchAndKeepsContentAndVector) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->with_vector({});
    Chunk c = chunk("a", "f", 1, "alpha beta");
    c.metadata["keep"] = "k";
    store->vector()->create_from_vector({{c, {1.0f, 0.0f}}});
    Value patch = Value::object();
    patch["metadata"] = Value::parse(R"({"keep2": {"n": 1}, "order": 7.0, "gone": null})");
    store->fulltext()->update(patch, ds::F::eq("metadata.chunk_id", "a"));
    auto got = store->fulltext()->retrieve(std::nullopt, {})[0];
    EXPECT_EQ(got.content, "alpha beta");
    EXPECT_EQ(got.metadata["keep"], "k");
    EXPECT_EQ(got.metadata["keep2"]["n"], 1);
    EXPECT_EQ(got.metadata["order"], 7.0);
    EXPECT_TRUE(got.metadata.contains("gone") && got.metadata["gone"].is_null());
    auto hits = store->vector()->search_by_vector({1.0f, 0.0f}, 5);
    ASSERT_EQ(hits.size(), 1u);  // the vector survived the patch
    EXPECT_EQ(store->get_size(ds::F::eq("metadata.order", 7.0)), 1);  // the order index follows the patch
}

// A record whose metadata another program made a list is left as it is by an update that covers
// it, and the records after it are patched all the same.
TEST(SQLiteDataStore, AnUpdatePatchesTheRecordsBesideOneWhoseMetadataIsAList) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    open(path)->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "x"), chunk("b", "f", 2, "y"), chunk("c", "f", 3, "z")});
    make_database(path, {"UPDATE chunks SET metadata = '[1, 2]' WHERE id = 'a'"});
    open(path)->fulltext()->update(Value{{"metadata", {{"seen", true}}}}, ds::F::eq("metadata.file_id", "f"));
    EXPECT_EQ(rows_of(path, "SELECT id, json_extract(metadata, '$.seen') FROM chunks ORDER BY rid"),
              (std::vector<std::string>{"a|NULL", "b|1", "c|1"}));
    EXPECT_EQ(rows_of(path, "SELECT metadata FROM chunks WHERE id = 'a'"), std::vector<std::string>{"[1, 2]"});
}

TEST(SQLiteDataStore, DeleteAnswersCountAndKeepsOthers) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "x"), chunk("b", "f", 2, "y"), chunk("c", "g", 1, "z")});
    Value answer = store->fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"));
    EXPECT_EQ(answer["deleted"], 2);
    EXPECT_EQ(answer["version_conflicts"], 0);
    EXPECT_EQ(ids(store->fulltext()->retrieve(std::nullopt, {})), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(store->fulltext()->search("x", 10).empty());  // the text index forgot the deleted rows
}

namespace {

std::optional<std::string> refuse_d(const Chunk& c) {
    if (c.id == "d") return std::string("it is d");
    return std::nullopt;
}

}  // namespace

// A count is kept on the connection that gave it, by what was counted (the filter, the check),
// and stands while the store stays as it was: a write by the same store object, by another, by
// another process or by another program changes it, and a write of its own transaction not
// committed yet counts until it is undone.
TEST(SQLiteDataStore, KeptCountsFollowEveryWrite) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    store->fulltext()->create(std::vector<Chunk>{chunk("a", "f", 1, "x"), chunk("b", "f", 2, "x"), chunk("c", "f", 3, "x"),
                                                 chunk("d", "f", 4, "x"), chunk("e", "g", 1, "x")});
    const auto in_f = ds::F::eq("metadata.file_id", "f");
    auto counts = [&] {
        return std::vector<int64_t>{store->get_size(in_f), store->get_size(ds::F::eq("metadata.file_id", "g")),
                                    store->get_size_checked(in_f, refuse_d), store->get_size(std::nullopt)};
    };
    using Counts = std::vector<int64_t>;
    EXPECT_EQ(counts(), (Counts{4, 1, 3, 5}));
    EXPECT_EQ(counts(), (Counts{4, 1, 3, 5}));  // again, as kept

    store->fulltext()->create(std::vector<Chunk>{chunk("f5", "f", 5, "x")});
    EXPECT_EQ(counts(), (Counts{5, 1, 4, 6}));
    open(path)->fulltext()->delete_records(ds::F::eq("metadata.chunk_id", "a"));
    EXPECT_EQ(counts(), (Counts{4, 1, 3, 5}));

    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        int code = 0;
        try {
            open(path)->fulltext()->create(std::vector<Chunk>{chunk("g2", "g", 2, "x")});
        } catch (...) {
            code = 1;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(counts(), (Counts{4, 2, 3, 6}));

    make_database(path, {"UPDATE chunks SET content = CAST(X'9A' AS TEXT) WHERE id = 'b'"});
    EXPECT_EQ(counts(), (Counts{3, 2, 2, 5}));

    {
        ds::StoreTransactionPtr t = store->begin_transaction();
        ASSERT_TRUE(t);
        store->fulltext()->create(std::vector<Chunk>{chunk("f6", "f", 6, "x")});
        EXPECT_EQ(counts(), (Counts{4, 2, 3, 6}));
    }  // undone
    EXPECT_EQ(counts(), (Counts{3, 2, 2, 5}));
}

// Windows of one read, in any order, are those of the records it gives, however many records
// before them cannot be decoded or are refused by its check: also once the store changes under
// the windows a connection read before (each begins where an earlier one ended, while the store
// stays as it was).
TEST(SQLiteDataStore, WindowsOfAReadStandWhereverTheLastEndedAndWhenTheStoreChanges) {
    qavo::testing::TempDir dir;
    const std::string path = dir.file("s.db");
    auto store = open(path);
    std::vector<Chunk> records;
    std::vector<std::string> given;  // the ids a read gives, in order
    for (int i = 0; i < 30; ++i) {
        const std::string id = i == 15 ? "d" : "r" + std::to_string(i);
        records.push_back(chunk(id, "f", 30 - i, "x"));
        given.insert(given.begin(), id);
    }
    records.push_back(chunk("other", "g", 0, "x"));
    store->fulltext()->create(records);
    auto drop = [&](const std::string& id) { given.erase(std::find(given.begin(), given.end(), id)); };
    make_database(path, {"UPDATE chunks SET content = CAST(X'9A' AS TEXT) WHERE id IN ('r3', 'r27')"});
    drop("r3");
    drop("r27");
    drop("d");  // refused by the check
    const ds::LeftOutRecords unsaid;
    auto window = [&](ds::SQLiteDataStore& s, int offset) {
        ds::QueryOptions o;
        o.order_by = "metadata.order";
        o.limit = 4;
        o.offset = offset;
        o.check = refuse_d;
        return ids(s.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), o));
    };
    auto expected = [&](int offset) {
        const auto from = given.begin() + std::min<std::ptrdiff_t>(offset, std::ssize(given));
        return std::vector<std::string>(from, from + std::min<std::ptrdiff_t>(4, given.end() - from));
    };
    auto walk = [&](const std::string& when) {
        for (int offset : {12, 26, 0, 4, 8, 12, 16, 20, 24, 28, 2, 13, 5}) {
            EXPECT_EQ(window(*store, offset), expected(offset)) << when << ", offset " << offset;
            EXPECT_EQ(window(*open(path), offset), expected(offset)) << when << ", offset " << offset << ", read anew";
        }
    };
    walk("first");
    open(path)->fulltext()->delete_records(ds::F::eq("metadata.chunk_id", "r1"));
    drop("r1");
    walk("after another connection's delete");
    make_database(path, {"UPDATE chunks SET content = CAST(X'9A' AS TEXT) WHERE id = 'r20'"});
    drop("r20");
    walk("after another program's write");
    store->fulltext()->create(std::vector<Chunk>{chunk("new", "f", 14.5, "x")});
    given.insert(std::find(given.begin(), given.end(), "r14"), "new");
    walk("after its own write");
}
