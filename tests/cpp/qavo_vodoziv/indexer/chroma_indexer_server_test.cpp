// The full-text and vector indexers against a real Chroma server that the test run starts.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.hpp"
#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/chroma/chroma_data_store.hpp"
#include "real_server.hpp"
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "support/net/http.hpp"

namespace ds = qavo::platform::qavo_datastore;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::chunk_element;
using qavo::testing::chunk_elements;
using qavo_vodoziv::indexer::fulltext::FulltextDBIndexer;
using qavo_vodoziv::indexer::vector::VectorDBIndexer;

namespace {

// Names the server that QAVO_REAL_SERVER supplies a URL for.
const char* const kServer = "chroma";

// Points an indexer at one Chroma collection on the given server.
Kwargs store_kw(const std::string& url, const std::string& collection) {
    Kwargs kw;
    kw.set("db_engine", "chroma");
    kw.set("db_config", Value{{"collection_name", collection}, {"url", url}});
    return kw;
}

/// The ids of the records of `file` that the server holds in `collection`, sorted, as its own
/// API answers them.
std::vector<std::string> held_ids(const std::string& url, const std::string& collection, const std::string& file) {
    qavo::support::http::Session session;
    auto post = [&](const std::string& path, const Value& body) {
        qavo::support::http::Request r;
        r.method = "POST";
        r.url = url + path;
        r.body = body.dump();
        r.headers.emplace_back("Content-Type", "application/json");
        auto res = session.send(r);
        EXPECT_TRUE(res.ok()) << path << ": " << res.body;
        return Value::parse(res.body);
    };
    // get_or_create resolves the collection's id by name. A collection that does not exist yet is
    // created empty, so the answer is an empty list rather than an error.
    std::string id = post("/api/v1/collections", Value{{"name", collection}, {"get_or_create", true}})["id"];
    // An empty include asks for ids only.
    Value got = post("/api/v1/collections/" + id + "/get",
                     Value{{"where", Value{{"file_id", Value{{"$eq", file}}}}}, {"include", Value::array()}});
    std::vector<std::string> ids = got["ids"];
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

TEST(ChromaIndexers, AFileReindexedOrDeletedAtOnceLeavesNoOldChunk) {
    QAVO_REAL_SERVER(url, kServer);
    qavo::testing::FakeEmbedderProvider provider;
    std::string collection = qavo::testing::unique_store_name("again");
    Kwargs kw = store_kw(url, collection);
    kw.set("em_invoker_kwargs", Value{{"model_id", "fake/small"}});
    Value second = chunk_elements("f", 4);
    std::vector<std::string> second_ids;
    for (auto& e : second) {
        // Suffixing every id with "-v2" means no new chunk shares an id with the six old ones. So
        // passing requires the old records to be removed, not just overwritten.
        e["metadata"]["chunk_id"] = e["metadata"]["chunk_id"].get<std::string>() + "-v2";
        second_ids.push_back(e["metadata"]["chunk_id"]);
    }
    std::sort(second_ids.begin(), second_ids.end());
    FulltextDBIndexer fulltext;
    VectorDBIndexer vectors;
    // Round 0 uses the full-text indexer and round 1 the vector indexer, on the same collection
    // and file.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ((round ? vectors.index_file_chunks(chunk_elements("f", 6), "f", kw)
                         : fulltext.index_file_chunks(chunk_elements("f", 6), "f", kw))["success"],
                  true);
        Value answer = round ? vectors.index_file_chunks(second, "f", kw) : fulltext.index_file_chunks(second, "f", kw);
        // The total counts only the 4 new chunks.
        EXPECT_EQ(answer.dump(), R"({"success":true,"error_message":"","total":4})");
        EXPECT_EQ(held_ids(url, collection, "f"), second_ids) << round;
        EXPECT_EQ((round ? vectors.delete_file_chunks("f", kw) : fulltext.delete_file_chunks("f", kw))["success"], true);
        EXPECT_TRUE(held_ids(url, collection, "f").empty()) << round;
    }
}

TEST(ChromaFulltextDBIndexer, IndexesPagesReadsUpdatesAndDeletesFiles) {
    QAVO_REAL_SERVER(url, kServer);
    FulltextDBIndexer indexer;
    Kwargs kw = store_kw(url, qavo::testing::unique_store_name("fulltext"));
    EXPECT_EQ(indexer.index_file_chunks(chunk_elements("f", 150), "f", kw).dump(),
              R"({"success":true,"error_message":"","total":150})");
    EXPECT_EQ(indexer.index_file_chunks(chunk_elements("g", 3), "g", kw)["total"], 3);
    Value fewer = chunk_elements("f", 45);
    std::reverse(fewer.begin(), fewer.end());
    // The 45 chunks are written in reverse order.
    EXPECT_EQ(indexer.index_file_chunks(fewer, "f", kw)["total"], 45);  // the older 150 are cleaned up first

    Value last = indexer.get_file_chunks("f", 2, 20, kw);
    // Page 2 with size 20 is the third of three pages counted from zero. It holds the last 45 - 40
    // = 5 chunks.
    EXPECT_EQ(last["pagination"].dump(),
              R"({"page":2,"size":20,"total_chunks":45,"total_pages":3,"has_next":false,"has_previous":true})");
    ASSERT_EQ(last["chunks"].size(), 5u);
    // Its first element is chunk 41, not the write-order element, so reads do not follow the order
    // of writing.
    EXPECT_EQ(last["chunks"][0].dump(), chunk_element("f", 41).dump());  // exact element maps, in order

    EXPECT_EQ(indexer.get_chunk("g-c2", "g", kw).dump(), chunk_element("g", 2).dump());
    // A chunk asked for under the wrong file id is not found.
    EXPECT_TRUE(indexer.get_chunk("g-c2", "f", kw).is_null());
    Value updated = chunk_element("g", 2, "New text");
    updated["structure"] = "title";
    EXPECT_EQ(indexer.update_chunk(updated, kw).dump(), R"({"success":true,"error_message":"","chunk_id":"g-c2"})");
    EXPECT_EQ(indexer.update_chunk_metadata("g-c2", "g", Value{{"tag", "t"}}, kw).dump(),
              R"({"success":true,"error_message":""})");
    Value after = indexer.get_chunk("g-c2", "g", kw);
    EXPECT_EQ(after["text"], "New text");
    EXPECT_EQ(after["structure"], "title");
    EXPECT_EQ(after["metadata"]["tag"], "t");

    EXPECT_EQ(indexer.delete_chunk("g-c2", "g", kw).dump(), R"({"success":true,"error_message":""})");
    EXPECT_TRUE(indexer.get_chunk("g-c2", "g", kw).is_null());
    EXPECT_EQ(indexer.delete_file_chunks("f", kw).dump(), R"({"success":true,"error_message":""})");
    EXPECT_EQ(indexer.get_file_chunks("f", 0, 20, kw)["pagination"]["total_chunks"], 0);
    // Deleting file f leaves g with 3 - 1 = 2 chunks.
    EXPECT_EQ(indexer.get_file_chunks("g", 0, 20, kw)["pagination"]["total_chunks"], 2);
}

TEST(ChromaVectorDBIndexer, EmbedsWritesSearchesAndUpdatesInPlace) {
    QAVO_REAL_SERVER(url, kServer);
    // The fake embedder provider is kept alive for the whole test.
    qavo::testing::FakeEmbedderProvider provider;
    VectorDBIndexer indexer;
    std::string collection = qavo::testing::unique_store_name("vector");
    Kwargs kw = store_kw(url, collection);
    kw.set("em_invoker_kwargs", Value::parse(R"({"model_id": "fake/small", "credentials": {"api_key": "sk"}})"));
    EXPECT_EQ(indexer.index_file_chunks(chunk_elements("f", 120), "f", kw).dump(),
              R"({"success":true,"error_message":"","total":120})");
    EXPECT_EQ(indexer.get_chunk("f-c7", "f", kw)["text"], "chunk 7 of f");

    EXPECT_EQ(indexer.update_chunk(chunk_element("f", 1, "aaaa"), kw).dump(),
              R"({"success":true,"error_message":"","chunk_id":"f-c1"})");
    ds::ChromaDataStore store(collection, url);
    store.with_vector({});
    // Only one hit is asked for, filtered to file f, and it must be f-c1. Together with the size
    // staying at 120, this shows the update replaced f-c1's vector in place instead of adding a
    // record.
    auto hits = store.vector()->search_by_vector({4, 4}, 1, ds::F::eq("metadata.file_id", "f"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].chunk.id, "f-c1");  // the new text's vector
    EXPECT_EQ(store.get_size(std::nullopt), 120);

    EXPECT_EQ(indexer.delete_file_chunks("f", kw).dump(), R"({"success":true,"error_message":""})");
    // Deleting the file empties the whole collection, because f was its only file.
    EXPECT_EQ(store.get_size(std::nullopt), 0);
}

TEST(ChromaVectorDBIndexer, KeepsACallersEntitiesAndDropsTheAnonymisersKeys) {
    QAVO_REAL_SERVER(url, kServer);
    qavo::testing::FakeEmbedderProvider provider;
    VectorDBIndexer indexer;
    Kwargs kw = store_kw(url, qavo::testing::unique_store_name("privacy"));
    kw.set("em_invoker_kwargs", Value::parse(R"({"model_id": "fake/small", "credentials": {"api_key": "sk"}})"));
    ASSERT_EQ(indexer.index_file_chunks(qavo::testing::privacy_elements("f"), "f", kw)["success"], true);
    // Entities the caller supplied are kept as they were.
    EXPECT_EQ(indexer.get_chunk("f-c1", "f", kw)["metadata"]["entities"], Value::array({"Bank Indonesia", "OJK"}));
    Value anonymised = indexer.get_chunk("f-c2", "f", kw);
    // No anonymisation key may remain in the stored metadata.
    for (const char* key : qavo::testing::kAnonymisationKeys) EXPECT_FALSE(anonymised["metadata"].contains(key)) << key;
    // The file's chunks are deleted at the end so the collection holds nothing from this test.
    indexer.delete_file_chunks("f", kw);
}
