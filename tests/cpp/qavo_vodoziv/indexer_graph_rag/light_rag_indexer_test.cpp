// The LightRAG graph-RAG indexer over a recording store.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.hpp"
#include "qavo_vodoziv/indexer/graph/light_rag_graph_rag_indexer.hpp"

namespace {

using namespace qavo_test::graph_rag;
using qavo_vodoziv::indexer::graph::LightRAGGraphRAGIndexer;
using Calls = std::vector<std::string>;

// Builds an indexer over a recording store. SetUp clears the calls, so the ensure_initialized done
// by construction does not appear in the expected call lists.
struct LightRAG : ::testing::Test {
    std::shared_ptr<FakeLightRAGStore> store = std::make_shared<FakeLightRAGStore>();
    LightRAGGraphRAGIndexer indexer{store};
    void SetUp() override { store->calls.clear(); }
};

TEST(LightRAGConstruction, InitialisesTheStoreAndPassesItsFailureOn) {
    auto store = std::make_shared<FakeLightRAGStore>();
    LightRAGGraphRAGIndexer indexer{store};
    // Construction calls ensure_initialized exactly once on the store.
    EXPECT_EQ(store->calls, Calls{"ensure_initialized"});
    store->fail_on = "ensure_initialized";
    // A failure in ensure_initialized propagates out of the constructor as RuntimeError.
    EXPECT_THROW(LightRAGGraphRAGIndexer{store}, qavo::support::RuntimeError);
}

TEST_F(LightRAG, InsertsTextsUnderChunkIdsThenRecordsThemUnderTheArgumentFile) {
    // The chunks' file_id says "other", yet they are recorded under "f1", the file argument.
    Value elements = Value::array({chunk("a", "other", "t1"), chunk("b", "other", "t2"), chunk("c", "other", "t3")});
    EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Kwargs()),
              Value({{"success", true}, {"error_message", ""}, {"total", 3}}));
    // One insert takes all ids and texts in order, then one map call ties the ids to the file.
    EXPECT_EQ(store->calls, (Calls{"insert:a,b,c:t1,t2,t3", "map:f1:a,b,c"}));
}

TEST_F(LightRAG, RepeatedChunkIdsAreRefusedBeforeAnythingIsWritten) {
    // "a" and "b" both repeat. The message lists each repeated id once, and nothing reaches the
    // store.
    Value elements = Value::array({chunk("a", "f", "t1"), chunk("b", "f", "t2"), chunk("a", "f", "t3"), chunk("b", "f")});
    EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Kwargs()),
              Value({{"success", false},
                     {"error_message", "Chunk ids must be unique within one call; repeated: ['a', 'b']"},
                     {"total", 0}}));
    EXPECT_TRUE(store->calls.empty());
}

TEST_F(LightRAG, AChunkIndexedAgainIsReplaced) {
    // existing marks "b" as already stored, so it is deleted before the insert that replaces it.
    store->existing = {"b"};
    EXPECT_TRUE(indexer.index_file_chunks(Value::array({chunk("a", "f", "t1"), chunk("b", "f", "new")}), "f1", Kwargs())["success"]);
    EXPECT_EQ(store->calls, (Calls{"delete:b", "insert:a,b:t1,new", "map:f1:a,b"}));
}

TEST_F(LightRAG, EmptyListTouchesNothingAndAMissingChunkIdInsertsNothing) {
    EXPECT_EQ(indexer.index_file_chunks(Value::array(), "f1", Kwargs())["total"], 0);
    // The second chunk's empty id is treated as missing, and the check happens before any store
    // call.
    Value answer = indexer.index_file_chunks(Value::array({chunk("a", "f"), chunk("", "f")}), "f1", Kwargs());
    EXPECT_EQ(answer, Value({{"success", false},
                             {"error_message", "'ElementMetadata' object has no attribute 'chunk_id'"},
                             {"total", 0}}));
    EXPECT_TRUE(store->calls.empty());
}

TEST_F(LightRAG, AFailedFileRecordOrAnUnindexedChunkUndoesTheCall) {
    store->existing = {"a"};
    // map fails after the insert, so the indexer deletes a and b to undo it. The first "delete:a"
    // is the replace; the second is the undo.
    store->fail_on = "map";
    Value answer = indexer.index_file_chunks(Value::array({chunk("a", "f"), chunk("b", "f")}), "f1", Kwargs());
    EXPECT_EQ(answer, Value({{"success", false}, {"error_message", "map failed"}, {"total", 0}}));
    EXPECT_EQ(store->calls, (Calls{"delete:a", "insert:a,b:some text,some text", "map:f1:a,b", "delete:a", "delete:b"}));

    // LightRAG answers its insert also when it failed to index a chunk.
    store->calls.clear();
    store->existing.clear();
    store->fail_on.clear();
    // unfinished marks b as not indexed, with a reason. The insert returns normally, but the
    // indexer reports the count and reason, deletes both chunks and never calls map.
    store->unfinished = {{"b", "failed: model unavailable"}};
    answer = indexer.index_file_chunks(Value::array({chunk("a", "f"), chunk("b", "f")}), "f1", Kwargs());
    EXPECT_EQ(answer, Value({{"success", false},
                             {"error_message", "LightRAG did not index 1 of 2 chunk(s): b: failed: model unavailable"},
                             {"total", 0}}));
    EXPECT_EQ(store->calls, (Calls{"insert:a,b:some text,some text", "delete:a", "delete:b"}));
}

TEST_F(LightRAG, DeletesByFileAndByChunkIdAlone) {
    EXPECT_TRUE(indexer.delete_file_chunks("f1", Kwargs())["success"]);
    // delete_chunk deletes by chunk id alone, and the file argument never reaches the store.
    EXPECT_TRUE(indexer.delete_chunk("c1", "any file", Kwargs())["success"]);
    EXPECT_EQ(store->calls, (Calls{"delete_by_document_id:f1", "delete:c1"}));
    store->fail_on = "delete";
    // A store failure becomes the answer's error_message.
    EXPECT_EQ(indexer.delete_chunk("c1", "", Kwargs()), Value({{"success", false}, {"error_message", "delete failed"}}));
}

TEST_F(LightRAG, RefusesWhatLightRAGCannotDo) {
    // Each unsupported method must throw NotImplementedError naming itself, and none of them may
    // touch the store.
    const std::vector<std::pair<std::string, std::function<void()>>> refused = {
        {"get_file_chunks", [&] { indexer.get_file_chunks("f", 0, 20, Kwargs()); }},
        {"index_chunks", [&] { indexer.index_chunks(Value::array(), Kwargs()); }},
        {"index_chunk", [&] { indexer.index_chunk(Value(), Kwargs()); }},
        {"get_chunk", [&] { indexer.get_chunk("c", "f", Kwargs()); }},
        {"update_chunk", [&] { indexer.update_chunk(Value(), Kwargs()); }},
        {"update_chunk_metadata", [&] { indexer.update_chunk_metadata("c", "f", Value(), Kwargs()); }},
    };
    for (const auto& [name, call] : refused) {
        try {
            call();
            ADD_FAILURE() << name;
        } catch (const qavo::support::NotImplementedError& e) {
            EXPECT_EQ(std::string(e.what()), name + "() is not yet implemented for LightRAGGraphRAGIndexer.");
        }
    }
    EXPECT_TRUE(store->calls.empty());
}

}  // namespace
