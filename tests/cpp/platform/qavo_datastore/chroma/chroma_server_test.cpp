// ChromaDataStore against a real Chroma server that the test run starts on loopback.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/qavo_datastore/chroma/chroma_data_store.hpp"
#include "../server_chunks.hpp"
#include "real_server.hpp"
#include "test_support.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Value;

namespace {

// The server name passed to QAVO_REAL_SERVER in every test below.
const char* const kServer = "chroma";

using qavo::testing::chunk;
using qavo::testing::error_of;
using qavo::testing::ids;

}  // namespace

TEST(ChromaDataStore, WritesFiltersSortsAndPagesWithTheWholeMetadata) {
    QAVO_REAL_SERVER(url, kServer);
    ds::ChromaDataStore store(qavo::testing::unique_store_name("docs"), url);
    store.with_fulltext({});
    std::vector<ds::Chunk> chunks;
    // Chunks are written from order 12 down to 1, so an ascending result cannot come from write
    // order.
    for (int i = 12; i >= 1; --i) chunks.push_back(chunk("f-" + std::to_string(i), "f", i));
    // The content has non-ASCII text, quotes and a newline, and the metadata below adds nesting, a
    // null and a bool, so the round trip at the dump comparison covers each kind.
    ds::Chunk rich = chunk("g-1", "g", 1, "Grüße, 東京 \"quoted\"\nsecond line");
    rich.metadata["nested"] = Value::parse(R"({"z": [1, 2.5, null, true], "a": {"deep": "x"}})");
    rich.metadata["none"] = nullptr;
    rich.metadata["flag"] = true;
    chunks.push_back(rich);
    store.fulltext()->create(chunks);

    auto back = store.fulltext()->retrieve(ds::F::eq("id", "g-1"), {});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].content, rich.content);
    EXPECT_EQ(back[0].metadata.dump(), rich.metadata.dump());  // order, nesting, nulls and number kinds kept

    ds::QueryOptions page;
    page.order_by = "metadata.order";
    page.limit = 4;
    page.offset = 8;
    // Sorting the values 1 to 12 as numbers, offset 8 and limit 4 give orders 9 to 12. Sorted as
    // text ("1", "10", "11", "12", "2", …), the same page would be f-6 to f-9.
    EXPECT_EQ(ids(store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), page)),
              (std::vector<std::string>{"f-9", "f-10", "f-11", "f-12"}));  // numeric order, not text order

    struct Case {
        std::optional<ds::Filter> filter;
        int64_t count;
    } cases[] = {
        {std::nullopt, 13},
        {ds::F::eq("metadata.file_id", "f"), 12},
        {ds::F::and_(ds::F::eq("metadata.file_id", "f"), ds::F::eq("metadata.chunk_id", "f-7")), 1},
        {ds::F::and_(ds::F::eq("metadata.file_id", "g"), ds::F::eq("metadata.chunk_id", "f-7")), 0},
        {ds::F::and_(ds::F::eq("id", "f-3"), ds::F::eq("metadata.file_id", "f")), 1},
        {ds::F::eq("metadata.order", 7), 1},
        {ds::F::eq("metadata.flag", true), 1},
        {ds::F::eq("metadata.file_id", "nobody"), 0},
    };
    for (const auto& c : cases) {
        // The count and the number of records retrieved must agree for every filter.
        EXPECT_EQ(store.get_size(c.filter), c.count) << (c.filter ? c.filter->field : "all");
        EXPECT_EQ(int64_t(store.fulltext()->retrieve(c.filter, {}).size()), c.count);
    }

    auto hits = store.fulltext()->search("Grüße, 東京", 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].chunk.id, "g-1");
    // The same text under a filter on file f finds nothing, so the filter applies to full-text
    // search as well.
    EXPECT_TRUE(store.fulltext()->search("Grüße, 東京", 5, ds::F::eq("metadata.file_id", "f")).empty());
}

TEST(ChromaDataStore, UpdatesMergeMetadataAndDeletesByFilter) {
    QAVO_REAL_SERVER(url, kServer);
    ds::ChromaDataStore store(qavo::testing::unique_store_name("docs"), url);
    store.with_fulltext({});
    store.fulltext()->create(std::vector<ds::Chunk>{chunk("a", "f", 1), chunk("b", "f", 2), chunk("c", "g", 1)});
    // Only the two chunks of file f are updated. Chunk c must keep its metadata without tag, as
    // the retrieve of c checks.
    store.fulltext()->update(Value::parse(R"({"metadata": {"tag": ["x", 1], "order": 9}})"), ds::F::eq("metadata.file_id", "f"));
    for (const auto& c : store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), {})) {
        EXPECT_EQ(c.metadata["tag"], Value::parse(R"(["x", 1])"));
        EXPECT_EQ(c.metadata["order"], 9);
        // The chunk helper's default content is "text of " plus the id, so this checks that the
        // update left the documents untouched.
        EXPECT_EQ(c.content, "text of " + c.id);
    }
    // A filter on order finds the new value 9 for both updated chunks.
    EXPECT_EQ(store.get_size(ds::F::eq("metadata.order", 9)), 2);  // flat copies follow the update
    EXPECT_FALSE(store.fulltext()->retrieve(ds::F::eq("id", "c"), {})[0].metadata.contains("tag"));

    store.fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"));
    EXPECT_EQ(ids(store.fulltext()->retrieve(std::nullopt, {})), (std::vector<std::string>{"c"}));
    store.fulltext()->delete_records(ds::F::eq("id", "c"));
    EXPECT_EQ(store.get_size(std::nullopt), 0);
    store.fulltext()->delete_records(ds::F::eq("metadata.file_id", "nobody"));  // nothing matches: no error

    // Writing an id again replaces the record.
    store.fulltext()->create(chunk("a", "f", 1, "first"));
    store.fulltext()->create(chunk("a", "f", 1, "second"));
    // Writing id a twice leaves one record, holding the second content.
    EXPECT_EQ(store.fulltext()->retrieve(std::nullopt, {})[0].content, "second");
    EXPECT_EQ(store.get_size(std::nullopt), 1);
}

TEST(ChromaDataStore, VectorQueriesRankByCosineAndReportErrors) {
    QAVO_REAL_SERVER(url, kServer);
    ds::ChromaDataStore store(qavo::testing::unique_store_name("vectors"), url);
    store.with_vector({});
    store.vector()->create_from_vector({{chunk("x", "f", 1), {1, 0, 0}},
                                        {chunk("xy", "f", 2), {1, 1, 0}},
                                        {chunk("y", "g", 1), {0, 1, 0}},
                                        {chunk("z", "g", 2), {0, 0.1f, 1}}});
    // The cosine of (0.9, 0.1, 0) with x is 0.9/√0.82 ≈ 0.994, with xy 1.0/(√0.82·√2) ≈ 0.781,
    // with y ≈ 0.110 and with z ≈ 0.011. So the three best are x, xy and y.
    auto hits = store.vector()->search_by_vector({0.9f, 0.1f, 0}, 3);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(ids(std::vector<ds::Chunk>{hits[0].chunk, hits[1].chunk}), (std::vector<std::string>{"x", "xy"}));
    EXPECT_GT(hits[0].score, hits[1].score);
    EXPECT_NEAR(hits[0].score, 0.9f / std::sqrt(0.82f), 1e-4);  // cosine similarity
    EXPECT_EQ(hits[0].chunk.metadata.dump(), chunk("x", "f", 1).metadata.dump());

    // The filter leaves only y and z of file g.
    auto g = store.vector()->search_by_vector({1, 0, 0}, 5, ds::F::eq("metadata.file_id", "g"));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(ids(std::vector<ds::Chunk>{g[0].chunk, g[1].chunk}), (std::vector<std::string>{"y", "z"}));

    // A 2-dimensional vector sent to a collection whose vectors have 3 dimensions is refused with
    // a 400, reported in the format of the error test above.
    std::string error = error_of([&] { store.vector()->create_from_vector({{chunk("w", "f", 3), {1, 0}}}); });
    EXPECT_EQ(error, "[400] InvalidDimension Embedding dimension 2 does not match collection dimensionality 3");
    EXPECT_THROW(store.vector()->retrieve(ds::F::eq("metadata.x", Value()), {}), qavo::support::ValueError);
    // A collection named "x" is refused by the server.
    EXPECT_THROW(ds::ChromaDataStore("x", url).get_size(std::nullopt), ds::StoreError);  // a name Chroma refuses

    // Port 1 on loopback is expected to have no listener, so the call fails with a connection
    // error.
    ds::ChromaDataStore down("docs", "http://127.0.0.1:1");
    EXPECT_THROW(down.get_size(std::nullopt), ds::StoreConnectionError);
}
