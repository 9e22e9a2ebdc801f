// The Graphiti graph-RAG indexer over a recording store.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/graph/graphiti_graph_rag_indexer.hpp"

namespace {

using namespace qavo_test::graph_rag;
using qavo_vodoziv::indexer::graph::GraphitiGraphRAGIndexer;
using qavo::platform::qavo_core::CapturingSink;

// A fresh store and indexer for each test; the store is shared so the test can inspect what the
// indexer did to it.
struct Graphiti : ::testing::Test {
    std::shared_ptr<FakeGraphitiStore> store = std::make_shared<FakeGraphitiStore>();
    GraphitiGraphRAGIndexer indexer{store};
};

TEST(GraphitiConstruction, RequiresAnIndexName) {
    // Null and empty names both raise ValueError; the dump labels the failing case.
    for (Value name : {Value(), Value("")}) {
        auto store = std::make_shared<FakeGraphitiStore>();
        store->name = name;
        EXPECT_THROW(GraphitiGraphRAGIndexer{store}, qavo::support::ValueError) << name.dump();
    }
    // A single space passes, so only emptiness is refused, not blankness.
    auto blank = std::make_shared<FakeGraphitiStore>();
    blank->name = " ";
    EXPECT_NO_THROW(GraphitiGraphRAGIndexer{blank});
}

TEST_F(Graphiti, IndexesEveryChunkOfAFileInOneInsert) {
    Value answer = indexer.index_file_chunks(Value::array({chunk("a", "x", "t1"), chunk("b", "y", "t2"), chunk("c", "x", "t3")}),
                                             "file-1", Kwargs());
    // total counts the elements, here 3, all sent in one insert.
    EXPECT_EQ(answer, Value({{"success", true}, {"error_message", ""}, {"total", 3}}));
    ASSERT_EQ(store->inserts.size(), 1u);
    const auto& chunks = store->inserts[0];
    ASSERT_EQ(chunks.size(), 3u);
    // Order is kept, and the id and content come from chunk_id and text.
    EXPECT_EQ(chunks[1].id, "b");
    EXPECT_EQ(chunks[1].content, "t2");
    // Only the document id reaches the store, and it is the argument, not the element's own file id.
    EXPECT_EQ(chunks[1].metadata, Value({{"document_id", "file-1"}}));
}

TEST_F(Graphiti, BulkFailuresAreAnsweredWithoutStoring) {
    struct Case {
        Value elements;
        std::string message;
    };
    Value no_text = chunk("a", "f");
    no_text.erase("text");
    // In the first case the whole batch fails for the second element's missing chunk_id, so the
    // valid first element is not stored either. The second message is just the missing key's name.
    const std::vector<Case> cases = {
        {Value::array({chunk("a", "f"), chunk("", "f")}), "Element must have metadata with 'chunk_id' field"},
        {Value::array({no_text}), "'text'"},
    };
    for (const auto& c : cases) {
        Value answer = indexer.index_file_chunks(c.elements, "f", Kwargs());
        EXPECT_EQ(answer, Value({{"success", false}, {"error_message", c.message}, {"total", 0}}));
    }
    EXPECT_EQ(indexer.index_file_chunks(Value::array(), "f", Kwargs())["total"], 0);
    // None of the failing or empty calls reached the store.
    EXPECT_TRUE(store->calls.empty());
}

TEST_F(Graphiti, IndexChoosesTheFileIdThenTheDocumentId) {
    CapturingSink sink;
    Kwargs both;
    both.set("file_id", "f1");
    both.set("document_id", "d1");
    both.set("batch", 2);
    indexer.index(Value::array({chunk("a", "x")}), both);
    Kwargs document_only;
    document_only.set("file_id", "");
    document_only.set("document_id", "d1");
    indexer.index(Value::array({chunk("b", "x")}), document_only);
    // A non-empty file_id wins over document_id; an empty one falls back to document_id.
    EXPECT_EQ(store->inserts[0][0].metadata["document_id"], "f1");
    EXPECT_EQ(store->calls[0], "insert:a:{\"batch\":2}");  // ids are not passed on, other options are
    EXPECT_EQ(store->inserts[1][0].metadata["document_id"], "d1");

    EXPECT_THROW(indexer.index(Value::array({chunk("c", "x")}), Kwargs()), qavo::support::ValueError);
    // With neither id given, the call raises, and the log line renders both as None.
    EXPECT_TRUE(sink.contains("Indexing elements with file_id: None, document_id: None"));
}

TEST_F(Graphiti, IndexChunksGroupsByFileAndStopsAtTheFirstFailure) {
    Value elements = Value::array({chunk("a1", "A"), chunk("b1", "B"), chunk("a2", "A")});
    EXPECT_EQ(indexer.index_chunks(elements, Kwargs())["total"], 3);
    // Chunks are grouped by file_id, so a1 and a2 share one insert even though b1 lies between
    // them.
    EXPECT_EQ(store->calls, (std::vector<std::string>{"insert:a1,a2", "insert:b1"}));

    store->calls.clear();
    store->fail_on = "insert:b1";
    Value answer = indexer.index_chunks(elements, Kwargs());
    EXPECT_EQ(answer, Value({{"success", false}, {"error_message", "insert failed"}, {"total", 0}}));
    // A's insert completed before B's failed, yet total is answered as 0.
    EXPECT_EQ(store->calls.size(), 2u);  // A stored, B failed

    store->calls.clear();
    // An element with an empty file_id is refused before any insert.
    answer = indexer.index_chunks(Value::array({chunk("a1", "A"), chunk("x", "")}), Kwargs());
    EXPECT_EQ(answer["error_message"], "Each element must have metadata with 'file_id' field");
    EXPECT_TRUE(store->calls.empty());
}

TEST_F(Graphiti, IndexChunkAnswersItsChunkId) {
    EXPECT_EQ(indexer.index_chunk(chunk("a", "f"), Kwargs()),
              Value({{"success", true}, {"error_message", ""}, {"chunk_id", "a"}}));
    // The prefix "insert" makes every insert fail; the failure is answered with a null chunk_id,
    // not thrown.
    store->fail_on = "insert";
    EXPECT_EQ(indexer.index_chunk(chunk("a", "f"), Kwargs()),
              Value({{"success", false}, {"error_message", "insert failed"}, {"chunk_id", nullptr}}));
    // A chunk without a file_id raises rather than answering.
    EXPECT_THROW(indexer.index_chunk(chunk("a", ""), Kwargs()), qavo::support::ValueError);
}

TEST_F(Graphiti, DeleteTakesExactlyOneNonEmptyId) {
    CapturingSink sink;
    Kwargs extra;
    extra.set("timeout", 5);
    EXPECT_TRUE(indexer.delete_(Value("f1"), std::nullopt, std::nullopt, extra)["success"]);
    EXPECT_TRUE(indexer.delete_(std::nullopt, Value("c1"), std::nullopt, Kwargs())["success"]);
    // The timeout kwarg is not passed on: the logged delete has no kwargs suffix.
    EXPECT_EQ(store->calls, (std::vector<std::string>{"delete_by_document_id:f1", "delete_by_chunk_id:c1"}));
    // Entity deletion is answered as a failure and logged, not thrown, and never reaches the
    // store.
    EXPECT_EQ(indexer.delete_(std::nullopt, std::nullopt, Value("e1"), Kwargs()),
              Value({{"success", false},
                     {"error_message", "Entity deletion not supported by Graphiti. Use chunk_id or file_id instead."}}));
    EXPECT_TRUE(sink.contains("Entity deletion not supported for entity_id=e1. Use chunk_id or file_id instead."));

    EXPECT_THROW(indexer.delete_(std::nullopt, std::nullopt, std::nullopt, Kwargs()), qavo::support::ValueError);
    EXPECT_THROW(indexer.delete_(Value("f"), Value("c"), std::nullopt, Kwargs()), qavo::support::ValueError);
    // An empty id names nothing: refused, not answered as a deletion that did not happen.
    EXPECT_THROW(indexer.delete_(Value(""), std::nullopt, std::nullopt, Kwargs()), qavo::support::ValueError);
    // Only the two valid deletes reached the store.
    EXPECT_EQ(store->calls.size(), 2u);
}

TEST_F(Graphiti, DeletionFailuresAreAnswered) {
    // The prefix "delete_by" makes both kinds of delete fail; each message names the store
    // operation.
    store->fail_on = "delete_by";
    EXPECT_EQ(indexer.delete_chunk("c1", "ignored", Kwargs()),
              Value({{"success", false}, {"error_message", "delete_by_chunk_id failed"}}));
    EXPECT_EQ(indexer.delete_file_chunks("f1", Kwargs())["error_message"], "delete_by_document_id failed");
}

TEST_F(Graphiti, RefusedOperationsRaiseBeforeTouchingTheStore) {
    try {
        indexer.get_chunk("c", "f", Kwargs());
        // FAIL only runs if get_chunk returns instead of throwing.
        FAIL();
    } catch (const qavo::support::NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "get_chunk() is not yet implemented for GraphitiGraphRAGIndexer.");
    }
    EXPECT_THROW(indexer.get_file_chunks("f", 0, 20, Kwargs()), qavo::support::NotImplementedError);
    EXPECT_THROW(indexer.update_chunk(Value(), Kwargs()), qavo::support::NotImplementedError);
    EXPECT_THROW(indexer.update_chunk_metadata("c", "f", Value(), Kwargs()), qavo::support::NotImplementedError);
    // Every refused call raised before reaching the store.
    EXPECT_TRUE(store->calls.empty());
}

}  // namespace
