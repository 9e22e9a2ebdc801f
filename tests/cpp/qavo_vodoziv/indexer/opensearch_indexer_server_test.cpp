// The full-text and vector indexers against a real OpenSearch node that the test run starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fakes.hpp"
#include "platform/qavo_core/logger.hpp"
#include "real_server.hpp"
#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "support/net/http.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::chunk_element;
using qavo::testing::chunk_elements;
using qavo_vodoziv::indexer::fulltext::FulltextDBIndexer;
using qavo_vodoziv::indexer::vector::VectorDBIndexer;

namespace {

const char* const kServer = "opensearch";

Value db_config(const std::string& url, const std::string& index, const std::string& refresh = "wait_for") {
    return Value{{"url", url}, {"index_name", index}, {"refresh", refresh}};
}

Kwargs fulltext_kw(const Value& config) {
    Kwargs kw;
    kw.set("db_engine", "opensearch");
    kw.set("db_config", config);
    return kw;
}

/// One request to the node, answered as JSON.
Value node_request(const std::string& method, const std::string& url, const std::string& body = "") {
    qavo::support::http::Session session;
    qavo::support::http::Request r;
    r.method = method;
    r.url = url;
    r.body = body;
    if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
    auto res = session.send(r);
    EXPECT_TRUE(res.ok()) << method << " " << url << ": " << res.body;
    return Value::parse(res.body);
}

/// Stops the index refreshing by itself, so that records written without a refresh stay unseen
/// by searches until one is asked for.
void stop_refreshing(const std::string& url, const std::string& index) {
    node_request("PUT", url + "/" + index + "/_settings", R"({"index": {"refresh_interval": "-1"}})");
}

/// What the node holds of a file, once refreshed: its `_count` and the ids of its records, sorted.
std::pair<int64_t, std::vector<std::string>> held(const std::string& url, const std::string& index,
                                                 const std::string& file) {
    node_request("POST", url + "/" + index + "/_refresh");
    const std::string q = Value{{"query", Value{{"term", Value{{"metadata.file_id", file}}}}}}.dump();
    int64_t count = node_request("POST", url + "/" + index + "/_count", q)["count"].get<int64_t>();
    Value hits = node_request("POST", url + "/" + index + "/_search?size=1000&_source=false", q)["hits"]["hits"];
    std::vector<std::string> ids;
    for (const auto& h : hits) ids.push_back(h["_id"]);
    std::sort(ids.begin(), ids.end());
    return {count, ids};
}

/// The elements of `n` chunks of `file` whose chunk ids end with `suffix`, and those ids sorted.
std::pair<Value, std::vector<std::string>> renamed_chunks(const std::string& file, int n, const std::string& suffix) {
    Value elements = chunk_elements(file, n);
    std::vector<std::string> ids;
    for (auto& e : elements) {
        e["metadata"]["chunk_id"] = e["metadata"]["chunk_id"].get<std::string>() + suffix;
        ids.push_back(e["metadata"]["chunk_id"]);
    }
    std::sort(ids.begin(), ids.end());
    return {elements, ids};
}

/// Rewrites one record without a refresh, as another program would, after stopping the index's
/// own refreshes, so that the next by-query call meets it as a version conflict.
void rewrite_unseen(const std::string& url, const std::string& index, const Value& element) {
    stop_refreshing(url, index);
    node_request("PUT", url + "/" + index + "/_doc/" + element["metadata"]["chunk_id"].get<std::string>() + "?refresh=false",
                 Value{{"content", element["text"]}, {"metadata", element["metadata"]}}.dump());
}

std::vector<std::string> warnings(const CapturingSink& sink, const std::string& logger) {
    std::vector<std::string> out;
    for (const auto& r : sink.records())
        if (r.logger == logger && r.level == LogLevel::Warning) out.push_back(r.message);
    return out;
}

}  // namespace

TEST(OpenSearchFulltextDBIndexer, IndexesPagesReadsUpdatesAndDeletesFiles) {
    QAVO_REAL_SERVER(url, kServer);
    FulltextDBIndexer indexer;
    Kwargs kw = fulltext_kw(db_config(url, qavo::testing::unique_store_name("fulltext")));
    EXPECT_EQ(indexer.index_file_chunks(chunk_elements("f", 250), "f", kw).dump(),
              R"({"success":true,"error_message":"","total":250})");
    EXPECT_EQ(indexer.index_file_chunks(chunk_elements("g", 3), "g", kw)["total"], 3);
    Value fewer = chunk_elements("f", 45);
    std::reverse(fewer.begin(), fewer.end());  // stored order must not matter
    EXPECT_EQ(indexer.index_file_chunks(fewer, "f", kw)["total"], 45);  // the older 250 are cleaned up first

    struct Case {
        int page;
        size_t count;
        const char* pagination;
    } cases[] = {
        {0, 20, R"({"page":0,"size":20,"total_chunks":45,"total_pages":3,"has_next":true,"has_previous":false})"},
        {2, 5, R"({"page":2,"size":20,"total_chunks":45,"total_pages":3,"has_next":false,"has_previous":true})"},
        {3, 0, R"({"page":3,"size":20,"total_chunks":45,"total_pages":3,"has_next":false,"has_previous":true})"},
    };
    for (const auto& c : cases) {
        Value answer = indexer.get_file_chunks("f", c.page, 20, kw);
        ASSERT_EQ(answer["chunks"].size(), c.count) << c.page;
        EXPECT_EQ(answer["pagination"].dump(), c.pagination);
        if (c.count) {
            EXPECT_EQ(answer["chunks"][0].dump(), chunk_element("f", c.page * 20 + 1).dump());
        }
    }

    Value element = chunk_element("g", 2);
    EXPECT_EQ(indexer.get_chunk("g-c2", "g", kw).dump(), element.dump());
    EXPECT_TRUE(indexer.get_chunk("g-c2", "f", kw).is_null());
    Value updated = chunk_element("g", 2, "New text");
    updated["structure"] = "title";
    EXPECT_EQ(indexer.update_chunk(updated, kw).dump(), R"({"success":true,"error_message":"","chunk_id":"g-c2"})");
    EXPECT_EQ(indexer.get_chunk("g-c2", "g", kw)["structure"], "title");
    EXPECT_EQ(indexer.update_chunk_metadata("g-c2", "g", Value{{"chunk_id", "x"}, {"tag", "t"}}, kw).dump(),
              R"({"success":true,"error_message":""})");
    Value after = indexer.get_chunk("g-c2", "g", kw);
    EXPECT_EQ(after["text"], "New text");
    EXPECT_EQ(after["metadata"]["tag"], "t");
    EXPECT_EQ(after["metadata"]["chunk_id"], "g-c2");
    EXPECT_EQ(indexer.update_chunk(chunk_element("g", 9), kw)["error_message"],
              "Chunk not found for chunk_id 'g-c9' and file_id 'g'");

    EXPECT_EQ(indexer.delete_chunk("g-c2", "g", kw).dump(), R"({"success":true,"error_message":""})");
    EXPECT_TRUE(indexer.get_chunk("g-c2", "g", kw).is_null());
    EXPECT_EQ(indexer.delete_file_chunks("f", kw).dump(), R"({"success":true,"error_message":""})");
    EXPECT_EQ(indexer.get_file_chunks("f", 0, 20, kw)["pagination"]["total_chunks"], 0);
    EXPECT_EQ(indexer.get_file_chunks("g", 0, 20, kw)["pagination"]["total_chunks"], 2);

    // An index that does not exist has nothing to delete.
    Kwargs missing = fulltext_kw(db_config(url, qavo::testing::unique_store_name("missing")));
    CapturingSink sink;
    EXPECT_EQ(indexer.delete_file_chunks("f", missing).dump(), R"({"success":true,"error_message":""})");
    EXPECT_TRUE(sink.contains("Index not found for file_id 'f', nothing to delete"));
}

TEST(OpenSearchFulltextDBIndexer, DeletesRepeatUntilAVersionConflictIsResolved) {
    QAVO_REAL_SERVER(url, kServer);
    FulltextDBIndexer indexer;
    std::string index = qavo::testing::unique_store_name("conflict");
    Kwargs kw = fulltext_kw(db_config(url, index, "true"));
    ASSERT_EQ(indexer.index_file_chunks(chunk_elements("f", 5), "f", kw)["total"], 5);
    rewrite_unseen(url, index, chunk_element("f", 3, "changed after the last refresh"));

    CapturingSink sink;
    EXPECT_EQ(indexer.delete_file_chunks("f", kw).dump(), R"({"success":true,"error_message":""})");
    EXPECT_EQ(warnings(sink, "FulltextDBIndexer"),
              (std::vector<std::string>{
                  "Delete attempt 1/4 for file_id 'f' had 1 version conflict(s) (deleted=4); retrying..."}));
    EXPECT_EQ(indexer.get_file_chunks("f", 0, 20, kw)["pagination"]["total_chunks"], 0);
}

TEST(OpenSearchFulltextDBIndexer, FilesIngestConcurrentlyThroughOneIndexer) {
    QAVO_REAL_SERVER(url, kServer);
    FulltextDBIndexer indexer;  // one cached store, used from every thread
    Kwargs kw = fulltext_kw(db_config(url, qavo::testing::unique_store_name("concurrent"), "true"));
    auto ingest = [&](const std::string& file) {
        for (int round = 0; round < 3; ++round) {
            Value answer = indexer.index_file_chunks(chunk_elements(file, 150), file, kw);
            EXPECT_EQ(answer["success"], true) << answer.dump();
        }
    };
    std::thread a(ingest, "a"), b(ingest, "b");
    ingest("c");
    a.join();
    b.join();
    for (const char* file : {"a", "b", "c"})
        EXPECT_EQ(indexer.get_file_chunks(file, 0, 20, kw)["pagination"]["total_chunks"], 150) << file;
}

TEST(OpenSearchVectorDBIndexer, EmbedsWritesSearchesAndUpdatesInPlace) {
    QAVO_REAL_SERVER(url, kServer);
    qavo::testing::FakeEmbedderProvider provider;
    VectorDBIndexer indexer;
    std::string index = qavo::testing::unique_store_name("vector");
    Kwargs kw;
    kw.set("em_invoker_kwargs", Value::parse(R"({"model_id": "fake/small", "credentials": {"api_key": "sk"}})"));
    kw.set("db_engine", "opensearch");
    kw.set("db_config", db_config(url, index));
    EXPECT_EQ(indexer.index_file_chunks(chunk_elements("f", 120), "f", kw).dump(),
              R"({"success":true,"error_message":"","total":120})");
    EXPECT_EQ(provider.embedder->calls, (std::vector<size_t>{100, 20}));
    Value stored = indexer.get_chunk("f-c7", "f", kw);
    EXPECT_EQ(stored["text"], "chunk 7 of f");
    EXPECT_EQ(stored["metadata"]["order"], 7.0);
    EXPECT_EQ(indexer.get_file_chunks("f", 5, 20, kw)["chunks"][0]["metadata"]["chunk_id"], "f-c101");

    EXPECT_EQ(indexer.update_chunk(chunk_element("f", 1, "aaaa"), kw).dump(),
              R"({"success":true,"error_message":"","chunk_id":"f-c1"})");
    ds::SearchEngineSettings s;
    s.url = url;
    s.index_name = index;
    ds::OpenSearchDataStore store(s);
    store.with_vector({});
    auto hits = store.vector()->search_by_vector({4, 4}, 1, ds::F::eq("metadata.file_id", "f"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].chunk.id, "f-c1");  // the new text's vector
    EXPECT_EQ(store.get_size(std::nullopt), 120);

    EXPECT_EQ(indexer.update_chunk_metadata("f-c2", "f", Value{{"tag", 1}}, kw).dump(),
              R"({"success":true,"error_message":""})");
    EXPECT_EQ(indexer.get_chunk("f-c2", "f", kw)["metadata"]["tag"], 1);
    EXPECT_EQ(indexer.delete_file_chunks("f", kw).dump(), R"({"success":true,"error_message":""})");
    EXPECT_EQ(store.get_size(std::nullopt), 0);
}

TEST(OpenSearchFulltextDBIndexer, KeepsACallersEntitiesAndDropsTheAnonymisersKeys) {
    QAVO_REAL_SERVER(url, kServer);
    FulltextDBIndexer indexer;
    Kwargs kw = fulltext_kw(db_config(url, qavo::testing::unique_store_name("privacy")));
    Value elements = qavo::testing::privacy_elements("f");
    ASSERT_EQ(indexer.index_file_chunks(elements, "f", kw)["success"], true);
    EXPECT_EQ(indexer.get_chunk("f-c1", "f", kw), elements[0]);
    Value anonymised = indexer.get_chunk("f-c2", "f", kw);
    for (const char* key : qavo::testing::kAnonymisationKeys) EXPECT_FALSE(anonymised["metadata"].contains(key)) << key;
    indexer.delete_file_chunks("f", kw);
}

TEST(OpenSearchIndexers, AFileReindexedAtOnceWithoutARefreshLeavesNoOldChunk) {
    QAVO_REAL_SERVER(url, kServer);
    qavo::testing::FakeEmbedderProvider provider;
    std::string index = qavo::testing::unique_store_name("unseen");
    Kwargs kw = fulltext_kw(db_config(url, index, "false"));
    FulltextDBIndexer indexer;
    ASSERT_EQ(indexer.index_file_chunks(chunk_elements("other", 3), "other", kw)["success"], true);
    stop_refreshing(url, index);  // what is written from here on stays unseen until a refresh

    // Written, then written again at once under other chunk ids: only the second stays.
    auto [first, first_ids] = renamed_chunks("f", 150, "");
    auto [second, second_ids] = renamed_chunks("f", 120, "-v2");
    ASSERT_EQ(indexer.index_file_chunks(first, "f", kw)["total"], 150);
    EXPECT_EQ(indexer.index_file_chunks(second, "f", kw).dump(), R"({"success":true,"error_message":"","total":120})");
    EXPECT_EQ(held(url, index, "f"), std::make_pair(int64_t{120}, second_ids));

    // A delete straight after a write, by another indexer of the process, leaves nothing.
    ASSERT_EQ(indexer.index_file_chunks(first, "f", kw)["total"], 150);
    EXPECT_EQ(FulltextDBIndexer().delete_file_chunks("f", kw).dump(), R"({"success":true,"error_message":""})");
    EXPECT_EQ(held(url, index, "f").first, 0);

    // The vector indexer's replacement too, and an update reaches the records just written.
    Kwargs vkw = kw;
    vkw.set("em_invoker_kwargs", Value{{"model_id", "fake/small"}});
    VectorDBIndexer vectors;
    auto [v1, v1_ids] = renamed_chunks("v", 5, "");
    auto [v2, v2_ids] = renamed_chunks("v", 5, "-v2");
    ASSERT_EQ(vectors.index_file_chunks(v1, "v", vkw)["total"], 5);
    EXPECT_EQ(vectors.index_file_chunks(v2, "v", vkw)["success"], true);
    EXPECT_EQ(held(url, index, "v"), std::make_pair(int64_t{5}, v2_ids));
    ASSERT_EQ(vectors.index_file_chunks(v1, "v", vkw)["total"], 5);
    ds::SearchEngineSettings s;
    s.url = url;
    s.index_name = index;
    ds::OpenSearchDataStore store(s);
    store.with_fulltext({});
    store.fulltext()->update(Value::parse(R"({"metadata": {"tag": "late"}})"), ds::F::eq("metadata.file_id", "v"));
    EXPECT_EQ(held(url, index, "v"), std::make_pair(int64_t{5}, v1_ids));
    Value tagged = node_request("POST", url + "/" + index + "/_count",
                                R"({"query": {"term": {"metadata.tag": "late"}}})");
    EXPECT_EQ(tagged["count"], 5);
    EXPECT_EQ(held(url, index, "other").first, 3);  // other files untouched
}
