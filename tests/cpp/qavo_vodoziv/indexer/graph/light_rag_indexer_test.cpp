// The LightRAG graph-RAG indexer over a recording store.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes.hpp"
#include "qavo_vodoziv/indexer/graph/light_rag_graph_rag_indexer.hpp"

namespace {

using namespace qavo_test::graph_rag;
using qavo_vodoziv::indexer::graph::LightRAGGraphRAGIndexer;
using Calls = std::vector<std::string>;

struct LightRAG : ::testing::Test {
    std::shared_ptr<FakeLightRAGStore> store = std::make_shared<FakeLightRAGStore>();
    LightRAGGraphRAGIndexer indexer{store};
    void SetUp() override { store->calls.clear(); }
};

TEST(LightRAGConstruction, InitialisesTheStoreAndPassesItsFailureOn) {
    auto store = std::make_shared<FakeLightRAGStore>();
    LightRAGGraphRAGIndexer indexer{store};
    EXPECT_EQ(store->calls, Calls{"ensure_initialized"});
    store->fail_on = "ensure_initialized";
    EXPECT_THROW(LightRAGGraphRAGIndexer{store}, qavo::support::RuntimeError);
}

TEST_F(LightRAG, InsertsTextsUnderChunkIdsThenRecordsThemUnderTheArgumentFile) {
    Value elements = Value::array({chunk("a", "other", "t1"), chunk("b", "other", "t2"), chunk("c", "other", "t3")});
    EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Kwargs()),
              Value({{"success", true}, {"error_message", ""}, {"total", 3}}));
    EXPECT_EQ(store->calls, (Calls{"delete_written:a,b,c", "written:f1:a,b,c:a,b,c", "insert:a,b,c:t1,t2,t3", "map:f1:a,b,c"}));
}

TEST_F(LightRAG, RepeatedChunkIdsAreRefusedBeforeAnythingIsWritten) {
    Value elements = Value::array({chunk("a", "f", "t1"), chunk("b", "f", "t2"), chunk("a", "f", "t3"), chunk("b", "f")});
    EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Kwargs()),
              Value({{"success", false},
                     {"error_message", "Chunk ids must be unique within one call; repeated: ['a', 'b']"},
                     {"total", 0}}));
    EXPECT_TRUE(store->calls.empty());
}

TEST_F(LightRAG, AChunkIndexedAgainTakesItsOldTextsPlaceOnlyOnceIndexed) {
    // "b" holds another text, "c" the same one, "d" a document LightRAG never finished.
    store->held = {{"b", {"b", "old"}}, {"c", {"c#1", "same"}}, {"d", {"d", std::nullopt}}};
    Value elements = Value::array({chunk("a", "f", "t1"), chunk("b", "f", "new"), chunk("c", "f", "same"), chunk("d", "f", "t4")});
    EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Kwargs()), Value({{"success", true}, {"error_message", ""}, {"total", 4}}));
    ASSERT_EQ(store->inserted.size(), 3u);
    const std::string b2 = store->inserted[1], d2 = store->inserted[2];
    EXPECT_EQ(b2.rfind("b#", 0), 0u);
    EXPECT_EQ(d2.rfind("d#", 0), 0u);
    // Before the insert: what earlier calls wrote for the chunks and left behind goes, d's
    // unfinished document, and any text an earlier failed attempt left under the new documents'
    // names; the new documents are listed under their chunks before LightRAG is given them.
    EXPECT_EQ(store->calls, (Calls{"delete_written:a,b,c,d", "delete_document:" + b2, "delete_document:d",
                                   "delete_document:" + d2, "written:f1:a,b,d:a," + b2 + "," + d2,
                                   "insert:a," + b2 + "," + d2 + ":t1,new,t4", "map:f1:a,b,c,d",
                                   "record:b,d:" + b2 + "," + d2, "delete_document:b", "delete_document:d"}));
    // The same call again meets the same document names (a retry after a failure reuses them).
    store->calls.clear();
    indexer.index_file_chunks(elements, "f1", Kwargs());
    EXPECT_EQ(store->inserted[1], b2);
}

TEST_F(LightRAG, AFailedCallIsUndoneAndKeepsTheChunksIndexedBefore) {
    // "a" is new, "b" held with another text: whatever fails, "b" keeps its old document. "B"
    // in the expected calls stands for b's new document.
    const struct {
        std::string fail_on;
        std::string unfinished;  // LightRAG's reason for not finishing b's new document
        std::string error;
        Calls after_insert;
    } cases[] = {
        {"insert", "", "insert failed", {"delete:a", "delete_document:B"}},
        {"map", "", "map failed", {"map:f1:a,b", "delete:a", "delete_document:B"}},
        {"record", "", "record failed", {"map:f1:a,b", "record:b:B", "record:b:b", "delete:a", "delete_document:B"}},
        {"", "failed: embedding service unavailable",
         "LightRAG did not index 1 of 2 chunk(s): b: failed: embedding service unavailable", {"delete:a", "delete_document:B"}},
    };
    Value elements = Value::array({chunk("a", "f", "t1"), chunk("b", "f", "new")});
    for (const auto& c : cases) {
        store->held = {{"b", {"b", "old"}}};
        store->fail_on.clear();
        store->unfinished.clear();
        indexer.index_file_chunks(elements, "f1", Kwargs());  // learns b's new document name
        const std::string b2 = store->inserted[1];
        store->calls.clear();
        store->fail_on = c.fail_on;
        if (!c.unfinished.empty()) store->unfinished = {{b2, c.unfinished}};
        EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Kwargs()),
                  Value({{"success", false}, {"error_message", c.error}, {"total", 0}}))
            << c.error;
        Calls expected{"delete_written:a,b", "delete_document:" + b2, "written:f1:a,b:a," + b2, "insert:a," + b2 + ":t1,new"};
        for (std::string call : c.after_insert) {
            if (call.back() == 'B') call.replace(call.size() - 1, 1, b2);
            expected.push_back(call);
        }
        EXPECT_EQ(store->calls, expected) << c.error;
    }
}

TEST_F(LightRAG, WhatEarlierCallsLeftGoesFirstOrTheCallFailsBeforeWriting) {
    // Chunks held with the same texts are not indexed again, but what was written for them and
    // left behind goes all the same; when it cannot go, nothing is written.
    store->held = {{"a", {"a", "t1"}}, {"b", {"b", "t2"}}};
    Value elements = Value::array({chunk("a", "f", "t1"), chunk("b", "f", "t2")});
    EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Kwargs()), Value({{"success", true}, {"error_message", ""}, {"total", 2}}));
    EXPECT_EQ(store->calls, (Calls{"delete_written:a,b", "map:f1:a,b"}));
    store->calls.clear();
    store->fail_on = "delete_written";
    EXPECT_EQ(indexer.index_file_chunks(Value::array({chunk("a", "f", "new"), chunk("c", "f", "t3")}), "f1", Kwargs()),
              Value({{"success", false}, {"error_message", "delete_written failed"}, {"total", 0}}));
    EXPECT_EQ(store->calls, Calls{"delete_written:a,c"});
}

TEST_F(LightRAG, ATextLightRAGHoldsAlreadyOrTwiceInTheCallIsInsertedOnceAndShared) {
    store->tells_holders = true;
    // "x" holds "elsewhere" (LightRAG's key of " elsewhere " too), "z" holds "blocked" but never
    // finished; "h" holds "mine" for chunk "h", whose text differs only in what LightRAG cleans.
    store->holding = {{"elsewhere", {"k1", "x", true}}, {" elsewhere ", {"k1", "x", true}},
                      {"blocked", {"k2", "z", false}}, {" mine", {"k3", "h", true}}};
    store->held = {{"b", {"b", "old"}}, {"h", {"h", "mine"}}};
    Value elements = Value::array({chunk("a", "f", "dup"), chunk("b", "f", "elsewhere"), chunk("c", "f", "dup"),
                                   chunk("d", "f", " elsewhere "), chunk("e", "f", "blocked"), chunk("h", "f", " mine")});
    EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Kwargs()), Value({{"success", true}, {"error_message", ""}, {"total", 6}}));
    EXPECT_EQ(store->calls, (Calls{"delete_written:a,b,c,d,e,h", "delete_document:z", "written:f1:a,e:a,e",
                                   "insert:a,e:dup,blocked", "map:f1:a,b,c,d,e,h",
                                   "record:b,c,d:x,a,x", "delete_document:b"}));
}

TEST_F(LightRAG, AFailedCallWithSharedTextsIsUndone) {
    store->tells_holders = true;
    store->holding = {{"elsewhere", {"elsewhere", "x", true}}};
    store->held = {{"b", {"b", "old"}}};
    store->fail_on = "record";
    Value elements = Value::array({chunk("a", "f", "dup"), chunk("b", "f", "dup"), chunk("c", "f", "elsewhere")});
    EXPECT_EQ(indexer.index_file_chunks(elements, "f1", Kwargs())["error_message"], "record failed");
    // b shares a's new document and keeps its old one; a and c were new to the store and go.
    EXPECT_EQ(store->calls, (Calls{"delete_written:a,b,c", "written:f1:a:a", "insert:a:dup", "map:f1:a,b,c",
                                   "record:b,c:a,x", "record:b:b", "delete:a", "delete:c"}));
}

TEST_F(LightRAG, EmptyListTouchesNothingAndAMissingChunkIdInsertsNothing) {
    EXPECT_EQ(indexer.index_file_chunks(Value::array(), "f1", Kwargs())["total"], 0);
    Value answer = indexer.index_file_chunks(Value::array({chunk("a", "f"), chunk("", "f")}), "f1", Kwargs());
    EXPECT_EQ(answer, Value({{"success", false},
                             {"error_message", "'ElementMetadata' object has no attribute 'chunk_id'"},
                             {"total", 0}}));
    EXPECT_TRUE(store->calls.empty());
}

TEST_F(LightRAG, DeletesByFileAndByChunkIdAlone) {
    EXPECT_TRUE(indexer.delete_file_chunks("f1", Kwargs())["success"]);
    EXPECT_TRUE(indexer.delete_chunk("c1", "any file", Kwargs())["success"]);
    EXPECT_EQ(store->calls, (Calls{"delete_by_document_id:f1", "delete:c1"}));
    store->fail_on = "delete";
    EXPECT_EQ(indexer.delete_chunk("c1", "", Kwargs()), Value({{"success", false}, {"error_message", "delete failed"}}));
}

TEST_F(LightRAG, RefusesWhatLightRAGCannotDo) {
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
