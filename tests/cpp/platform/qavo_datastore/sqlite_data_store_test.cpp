// The embedded SQLite store: exact round trips, order and windows, patches, deletes, ranking.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <thread>

#include "platform/qavo_datastore/sqlite/sqlite_data_store.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;
using ds::Chunk;

namespace {

Chunk chunk(const std::string& id, const std::string& file, double order, const std::string& text) {
    Chunk c;
    c.id = id;
    c.content = text;
    c.metadata = Value::object();
    c.metadata["file_id"] = file;
    c.metadata["chunk_id"] = id;
    c.metadata["order"] = order;
    return c;
}

std::shared_ptr<ds::SQLiteDataStore> open(const std::string& path) {
    auto s = std::make_shared<ds::SQLiteDataStore>(path);
    s->with_fulltext({});
    return s;
}

std::vector<std::string> ids(const std::vector<Chunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.id);
    return out;
}

}  // namespace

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

TEST(SQLiteDataStore, FullTextSearchRanksByRelevanceAndHonoursFilters) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->fulltext()->create(std::vector<Chunk>{
        chunk("a", "f", 1, "The river flows past the mill."),
        chunk("b", "f", 2, "River, river, river: the river report on river levels."),
        chunk("c", "g", 1, "Nothing about water here."),
        chunk("d", "g", 2, "A river in another file."),
    });
    auto hits = store->fulltext()->search("river", 10);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].chunk.id, "b");
    EXPECT_GE(hits[0].score, hits[1].score);
    EXPECT_EQ(ids({hits[0].chunk}), (std::vector<std::string>{"b"}));
    auto filtered = store->fulltext()->search("river \"mill", 10, ds::F::eq("metadata.file_id", "g"));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].chunk.id, "d");
    EXPECT_TRUE(store->fulltext()->search("  --  ", 10).empty());  // punctuation only: no query, no error
}

TEST(SQLiteDataStore, VectorSearchIsExactCosine) {
    qavo::testing::TempDir dir;
    auto store = open(dir.file("s.db"));
    store->with_vector({});
    store->vector()->create_from_vector({{chunk("x", "f", 1, "x"), {1, 0, 0}},
                                         {chunk("xy", "f", 2, "xy"), {1, 1, 0}},
                                         {chunk("y", "g", 1, "y"), {0, 1, 0}},
                                         {chunk("z", "g", 2, "z"), {0, 0, 1}}});
    auto hits = store->vector()->search_by_vector({2, 0.1f, 0}, 2);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].chunk.id, "x");
    EXPECT_EQ(hits[1].chunk.id, "xy");
    EXPECT_NEAR(hits[1].score, (2 + 0.1) / (std::sqrt(2.0) * std::sqrt(4.01)), 1e-6);
    auto in_g = store->vector()->search_by_vector({1, 0, 0}, 5, ds::F::eq("metadata.file_id", "g"));
    ASSERT_EQ(in_g.size(), 2u);
    EXPECT_EQ(in_g[0].score, 0.0);
}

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

TEST(SQLiteDataStore, RejectsBadSettings) {
    qavo::testing::TempDir dir;
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("s.db"), "bad name; drop"), qavo::support::ValueError);
    EXPECT_THROW(ds::SQLiteDataStore(""), qavo::support::ValueError);
    EXPECT_THROW(ds::SQLiteDataStore(dir.file("missing/dir/s.db")), ds::StoreConnectionError);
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
