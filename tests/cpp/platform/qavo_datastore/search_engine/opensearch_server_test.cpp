// OpenSearchDataStore against a real OpenSearch node that the test run starts on loopback.
#include <gtest/gtest.h>

#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "../server_chunks.hpp"
#include "real_server.hpp"
#include "test_support.hpp"
#include "support/net/http.hpp"

namespace ds = qavo::platform::qavo_datastore;
namespace http = qavo::support::http;
using qavo::support::Value;

namespace {

const char* const kServer = "opensearch";

using qavo::testing::chunk;
using qavo::testing::ids;

/// A store on a fresh index, and plain requests to the node for what the store does not expose.
struct Node {
    explicit Node(std::string base_url) : url(std::move(base_url)) {}

    std::string url;
    std::string index = qavo::testing::unique_store_name("store");
    http::Session session;

    ds::SearchEngineSettings settings(const std::string& refresh = "wait_for") const {
        ds::SearchEngineSettings s;
        s.url = url;
        s.index_name = index;
        s.timeout = 30;
        s.refresh = refresh;
        return s;
    }

    Value request(const std::string& method, const std::string& path, const std::string& body = "") {
        http::Request r;
        r.method = method;
        r.url = url + path;
        r.body = body;
        if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
        http::Response res = session.send(r);
        EXPECT_TRUE(res.ok()) << method << " " << path << ": " << res.body;
        return Value::parse(res.body);
    }

    /// Stops the index refreshing by itself, so that writes made without a refresh stay
    /// invisible to searches until one is asked for.
    void stop_refreshing() { request("PUT", "/" + index + "/_settings", R"({"index": {"refresh_interval": "-1"}})"); }

    /// Writes a record without a refresh as another program would, unknown to the stores here.
    void write_unseen(const ds::Chunk& c) {
        request("PUT", "/" + index + "/_doc/" + c.id + "?refresh=false",
                Value{{"content", c.content}, {"metadata", c.metadata}}.dump());
    }
};

using qavo::testing::error_of;

}  // namespace

TEST(OpenSearchDataStore, CreatesTheIndexWithItsMappingsAndKeepsRecordsIntact) {
    QAVO_REAL_SERVER(url, kServer);
    Node node(url);
    ds::OpenSearchDataStore store(node.settings());
    store.with_fulltext({});
    ds::Chunk rich = chunk("r1", "f", 1, "Grüße, 東京 \"quoted\"\nsecond line");
    rich.metadata["nested"] = Value::parse(R"({"z": [1, 2.5, null], "a": {"deep": "x"}, "t": [true, false]})");
    rich.metadata["page_number"] = 3;
    store.fulltext()->create(std::vector<ds::Chunk>{rich});

    Value mapping = node.request("GET", "/" + node.index + "/_mapping")[node.index]["mappings"];
    const Value& meta = mapping["properties"]["metadata"]["properties"];
    EXPECT_EQ(mapping["properties"]["content"]["type"], "text");
    EXPECT_EQ(meta["file_id"]["type"], "keyword");
    EXPECT_EQ(meta["chunk_id"]["type"], "keyword");
    EXPECT_EQ(meta["order"]["type"], "float");
    EXPECT_EQ(meta["nested"]["properties"]["a"]["properties"]["deep"]["type"], "keyword");  // strings of metadata
    Value settings = node.request("GET", "/" + node.index + "/_settings")[node.index]["settings"]["index"];
    EXPECT_EQ(settings["knn"], "true");

    auto back = store.fulltext()->retrieve(ds::F::eq("id", "r1"), {});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].content, rich.content);
    EXPECT_EQ(back[0].metadata.dump(), rich.metadata.dump());  // key order, ints, floats and nulls kept

    // A second store on the same index finds it and writes beside the first.
    ds::OpenSearchDataStore again(node.settings());
    again.with_fulltext({});
    again.fulltext()->create(chunk("r2", "f", 2));
    EXPECT_EQ(store.get_size(std::nullopt), 2);
}

TEST(OpenSearchDataStore, BulkWritesReportItemErrorsAndKeepTheGoodRecords) {
    QAVO_REAL_SERVER(url, kServer);
    Node node(url);
    ds::OpenSearchDataStore store(node.settings());
    store.with_fulltext({});
    store.fulltext()->create(chunk("a", "f", 1));
    ds::Chunk bad = chunk("bad", "f", 2);
    bad.metadata["order"] = "not a number";  // the index maps order as a float
    std::string error = error_of([&] {
        store.fulltext()->create(std::vector<ds::Chunk>{chunk("b", "f", 3), bad, chunk("c", "f", 4)});
    });
    EXPECT_EQ(error.rfind("Bulk write failed for 1 of 3 records; first error: record 'bad': mapper_parsing_exception: "
                          "failed to parse field [metadata.order] of type [float]",
                          0),
              0u)
        << error;
    EXPECT_EQ(store.get_size(std::nullopt), 3);
    EXPECT_THROW(store.fulltext()->create(bad), ds::StoreError);

    // Writing a record again overwrites it instead of adding a second one.
    store.fulltext()->create(chunk("a", "f", 1, "rewritten"));
    EXPECT_EQ(store.get_size(std::nullopt), 3);
    EXPECT_EQ(store.fulltext()->retrieve(ds::F::eq("id", "a"), {})[0].content, "rewritten");
}

TEST(OpenSearchDataStore, FiltersSortsPagesCountsAndSearches) {
    QAVO_REAL_SERVER(url, kServer);
    Node node(url);
    ds::OpenSearchDataStore store(node.settings());
    store.with_fulltext({});
    std::vector<ds::Chunk> chunks;
    for (int i = 25; i >= 1; --i) chunks.push_back(chunk("f-" + std::to_string(i), "f", i));
    for (int i = 1; i <= 5; ++i) chunks.push_back(chunk("g-" + std::to_string(i), "g", i, "the quick brown fox " + std::to_string(i)));
    ds::Chunk unordered = chunk("f-none", "f", 0);
    unordered.metadata.erase("order");
    unordered.metadata["tag"] = nullptr;
    chunks.push_back(unordered);
    store.fulltext()->create(chunks);

    ds::QueryOptions page;
    page.order_by = "metadata.order";
    page.limit = 10;
    page.offset = 20;
    EXPECT_EQ(ids(store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), page)),
              (std::vector<std::string>{"f-21", "f-22", "f-23", "f-24", "f-25", "f-none"}));  // records without order last
    page.offset = 0;
    page.limit = 3;
    EXPECT_EQ(ids(store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), page)),
              (std::vector<std::string>{"f-1", "f-2", "f-3"}));

    struct Case {
        std::optional<ds::Filter> filter;
        int64_t count;
    } cases[] = {
        {std::nullopt, 31},
        {ds::F::eq("metadata.file_id", "g"), 5},
        {ds::F::and_(ds::F::eq("metadata.file_id", "f"), ds::F::eq("metadata.chunk_id", "f-7")), 1},
        {ds::F::and_(ds::F::eq("metadata.file_id", "g"), ds::F::eq("metadata.chunk_id", "f-7")), 0},
        {ds::F::eq("id", "g-2"), 1},
        {ds::F::eq("metadata.order", 7), 1},
        {ds::F::eq("content", "brown fox 3"), 1},
        {ds::F::eq("metadata.order", nullptr), 1},
        {ds::F::eq("metadata.file_id", "nobody"), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.get_size(c.filter), c.count) << (c.filter ? c.filter->field : "all");
        EXPECT_EQ(int64_t(store.fulltext()->retrieve(c.filter, {}).size()), c.count);
    }

    auto hits = store.fulltext()->search("quick fox 4", 3, ds::F::eq("metadata.file_id", "g"));
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].chunk.id, "g-4");
    EXPECT_GT(hits[0].score, hits[1].score);
    EXPECT_TRUE(store.fulltext()->search("quick fox", 3, ds::F::eq("metadata.file_id", "f")).empty());
}

TEST(OpenSearchDataStore, ReadsPastTheEnginesResultWindow) {
    QAVO_REAL_SERVER(url, kServer);
    Node node(url);
    ds::OpenSearchDataStore store(node.settings("true"));
    store.with_fulltext({});
    std::vector<ds::Chunk> chunks;
    for (int i = 10030; i >= 1; --i) chunks.push_back(chunk("c" + std::to_string(i), "f", i));
    store.fulltext()->create(chunks);  // more records than one search may reach

    ds::QueryOptions page;
    page.order_by = "metadata.order";
    page.limit = 5;
    page.offset = 9998;
    EXPECT_EQ(ids(store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), page)),
              (std::vector<std::string>{"c9999", "c10000", "c10001", "c10002", "c10003"}));
    page.offset = 10027;
    EXPECT_EQ(ids(store.fulltext()->retrieve(std::nullopt, page)), (std::vector<std::string>{"c10028", "c10029", "c10030"}));
    page.offset = 20000;
    EXPECT_TRUE(store.fulltext()->retrieve(std::nullopt, page).empty());  // past the end: nothing, no error
    EXPECT_EQ(store.fulltext()->retrieve(std::nullopt, {}).size(), 10030u);  // everything, not the first 10000
}

TEST(OpenSearchDataStore, UpdatesMergeMetadataAndRetryVersionConflicts) {
    QAVO_REAL_SERVER(url, kServer);
    Node node(url);
    ds::OpenSearchDataStore store(node.settings("true"));
    store.with_fulltext({});
    store.fulltext()->create(std::vector<ds::Chunk>{chunk("a", "f", 1), chunk("b", "f", 2), chunk("c", "g", 1)});
    store.fulltext()->update(Value::parse(R"({"metadata": {"tag": "new", "order": 9}})"), ds::F::eq("metadata.file_id", "f"));
    auto f = store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "f"), {});
    ASSERT_EQ(f.size(), 2u);
    for (const auto& c : f) {
        Value expected = chunk(c.id, "f", 0).metadata;
        expected["order"] = 9;
        expected["tag"] = "new";
        EXPECT_EQ(c.metadata.dump(), expected.dump());  // keys keep their places, new ones last
        EXPECT_EQ(c.content, "text of " + c.id);
    }
    EXPECT_FALSE(store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "g"), {})[0].metadata.contains("tag"));
    EXPECT_THROW(store.fulltext()->update(Value{{"content", "x"}}, ds::F::eq("id", "a")), qavo::support::ValueError);

    // A record rewritten after the last refresh makes the update by query meet a version
    // conflict; the update must still land on it, not be skipped.
    node.stop_refreshing();
    node.write_unseen(chunk("c", "g", 5, "rewritten"));
    store.fulltext()->update(Value::parse(R"({"metadata": {"tag": "late"}})"), ds::F::eq("metadata.file_id", "g"));
    auto g = store.fulltext()->retrieve(ds::F::eq("metadata.file_id", "g"), {});
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].metadata["tag"], "late");
    EXPECT_EQ(g[0].content, "rewritten");
}

TEST(OpenSearchDataStore, DeletesByQueryAndCountsVersionConflicts) {
    QAVO_REAL_SERVER(url, kServer);
    Node node(url);
    ds::OpenSearchDataStore store(node.settings("true"));
    store.with_fulltext({});
    store.fulltext()->create(std::vector<ds::Chunk>{chunk("a", "f", 1), chunk("b", "f", 2), chunk("c", "g", 1)});
    node.stop_refreshing();
    node.write_unseen(chunk("b", "f", 2, "changed after the last refresh"));

    Value answer = store.fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"), "proceed");
    EXPECT_EQ(answer["deleted"], 1);
    EXPECT_EQ(answer["version_conflicts"], 1);
    EXPECT_EQ(ids(store.fulltext()->retrieve(std::nullopt, ds::QueryOptions{std::nullopt, 0, "metadata.order"})),
              (std::vector<std::string>{"c", "b"}));

    // The conflict left the index refreshed, so a retry deletes the changed record.
    answer = store.fulltext()->delete_records(ds::F::eq("metadata.file_id", "f"), "proceed");
    EXPECT_EQ(answer["deleted"], 1);
    EXPECT_EQ(answer["version_conflicts"], 0);
    EXPECT_EQ(store.get_size(std::nullopt), 1);

    // Without "proceed" a conflict fails the delete, with the engine's reason.
    store.fulltext()->create(chunk("d", "f", 4));
    node.write_unseen(chunk("d", "f", 4, "changed"));
    std::string error = error_of([&] { store.fulltext()->delete_records(ds::F::eq("metadata.file_id", "f")); });
    EXPECT_NE(error.find("[409] version_conflict_engine_exception: [d]: version conflict"), std::string::npos) << error;
}

TEST(OpenSearchDataStore, AMissingIndexIsNotFound) {
    QAVO_REAL_SERVER(url, kServer);
    Node node(url);
    ds::OpenSearchDataStore store(node.settings());
    store.with_fulltext({});
    store.with_vector({});
    auto f = ds::F::eq("metadata.file_id", "f");
    EXPECT_THROW(store.get_size(std::nullopt), ds::NotFoundError);
    EXPECT_THROW(store.fulltext()->retrieve(f, {}), ds::NotFoundError);
    EXPECT_THROW(store.fulltext()->delete_records(f, "proceed"), ds::NotFoundError);
    EXPECT_THROW(store.fulltext()->update(Value{{"metadata", Value{{"k", 1}}}}, f), ds::NotFoundError);
    EXPECT_THROW(store.fulltext()->search("x", 3), ds::NotFoundError);
    EXPECT_THROW(store.vector()->search_by_vector({1, 0}, 3), ds::NotFoundError);
    EXPECT_EQ(error_of([&] { store.get_size(std::nullopt); }),
              "[404] index_not_found_exception: no such index [" + node.index + "]");

    ds::SearchEngineSettings refused = node.settings();
    refused.url = "http://127.0.0.1:1";
    ds::OpenSearchDataStore down(refused);
    EXPECT_THROW(down.get_size(std::nullopt), ds::StoreConnectionError);
}

TEST(OpenSearchDataStore, VectorSearchRanksByCosineWithFilters) {
    QAVO_REAL_SERVER(url, kServer);
    Node node(url);
    ds::OpenSearchDataStore store(node.settings());
    store.with_fulltext({});
    store.with_vector({});
    store.fulltext()->create(chunk("plain", "f", 0));  // the index exists before it has a vector field
    store.vector()->create_from_vector({{chunk("x", "f", 1), {1, 0, 0}},
                                        {chunk("xy", "f", 2), {1, 1, 0}},
                                        {chunk("y", "g", 1), {0, 1, 0}},
                                        {chunk("z", "g", 2), {0, 0.1f, 1}}});
    Value mapping = node.request("GET", "/" + node.index + "/_mapping")[node.index]["mappings"]["properties"]["vector"];
    EXPECT_EQ(mapping["type"], "knn_vector");
    EXPECT_EQ(mapping["dimension"], 3);

    auto hits = store.vector()->search_by_vector({0.9f, 0.1f, 0}, 3);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].chunk.id, "x");
    EXPECT_EQ(hits[1].chunk.id, "xy");
    EXPECT_GT(hits[0].score, hits[1].score);
    EXPECT_FALSE(hits[0].chunk.metadata.contains("vector"));

    auto g = store.vector()->search_by_vector({1, 0, 0}, 5, ds::F::eq("metadata.file_id", "g"));
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(ids(std::vector<ds::Chunk>{g[0].chunk, g[1].chunk}), (std::vector<std::string>{"y", "z"}));
    EXPECT_EQ(store.get_size(std::nullopt), 5);

    std::string error = error_of([&] { store.vector()->create_from_vector({{chunk("w", "f", 3), {1, 0}}}); });
    EXPECT_NE(error.find("Bulk write failed for 1 of 1 records; first error: record 'w': mapper_parsing_exception"),
              std::string::npos)
        << error;
}
