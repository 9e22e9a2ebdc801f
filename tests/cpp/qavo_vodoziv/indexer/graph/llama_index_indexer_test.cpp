// The LlamaIndex graph-RAG indexer over a recording store and a recording LlamaIndex.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/graph/llama_index_graph_rag_indexer.hpp"

namespace {

using namespace qavo_test::graph_rag;
using qavo::platform::qavo_core::CapturingSink;
using qavo_vodoziv::indexer::graph::KgSchemaArg;
using qavo_vodoziv::indexer::graph::LlamaIndexGraphRAGIndexer;
using qavo_vodoziv::indexer::graph::LlamaIndexOptions;
using qavo_vodoziv::indexer::graph::utils::KgSchema;
using Calls = std::vector<std::string>;

// Exact warning the indexer logs when strict mode is asked for with neither entity types nor a
// validation schema; the tests compare it through CapturingSink::contains, so the text must match
// character for character.
const char* kFallback =
    "strict_mode=True but no allowed_entity_types or kg_validation_schema provided. Falling back to non-strict mode.";

// Builds the schema argument from a plain Value. is_null is set only for a null Value, and truthy
// only for a non-null, non-empty one. The shape is parsed by KgSchema::from_value, and object is a
// named placeholder. For example, Value::object() gives is_null false and truthy false, which is
// why an empty schema still counts as "no schema" for the strict-mode fallback.
KgSchemaArg schema(const Value& v) {
    KgSchemaArg a;
    a.is_null = v.is_null();
    a.truthy = !v.is_null() && !v.empty();
    a.shape = KgSchema::from_value(v);
    a.object = named("schema-object");
    return a;
}

// Each test gets a fresh fake store and fake runtime. make hands both shared pointers to the
// indexer, so after construction a test reads what the indexer asked of them from store->calls and
// runtime->calls.
struct LlamaIndex : ::testing::Test {
    std::shared_ptr<FakeLlamaStore> store = std::make_shared<FakeLlamaStore>();
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();

    LlamaIndexGraphRAGIndexer make(LlamaIndexOptions options = {}, const Kwargs& kwargs = Kwargs()) {
        return LlamaIndexGraphRAGIndexer(store, runtime, std::move(options), kwargs);
    }
};

// The indexer picks its path extractor at construction from strict_mode, the allowed types and the
// schema; the fake runtime records each constructor call as a colon-joined string.
TEST_F(LlamaIndex, ChoosesTheExtractorFromTheMode) {
    struct Case {
        const char* name;
        Value entities;
        Value relations;
        Value schema;
        bool strict;
        bool warns;
        std::string extractor;
    };
    // Each extractor string is what the runtime recorded for the second constructor call. A
    // dynamic extractor shows entity and relation lists as JSON, or null when absent. A schema
    // extractor shows them in brackets, or None, followed by the schema object and "strict".
    const std::vector<Case> cases = {
        {"dynamic by default", Value(), Value(), Value(), false, false,
         "DynamicLLMPathExtractor:llm:10:4:null:null"},
        {"strict without types falls back", Value(), Value::array({"R"}), Value(), true, true,
         "DynamicLLMPathExtractor:llm:10:4:null:[\"R\"]"},
        {"strict with empty lists falls back", Value::array(), Value(), Value::object(), true, true,
         "DynamicLLMPathExtractor:llm:10:4:[]:null"},
        {"strict with entity types", Value::array({"PERSON", "ORG"}), Value::array({"WORKS_AT"}), Value(), true, false,
         "SchemaLLMPathExtractor:llm:[PERSON,ORG]:[WORKS_AT]:None:strict:4:10"},
        {"strict with a schema only", Value(), Value(), Value({{"PERSON", {"KNOWS"}}}), true, false,
         "SchemaLLMPathExtractor:llm:None:None:schema-object:strict:4:10"},
        {"a malformed schema is ignored when not strict", Value(), Value(), Value("bad"), false, false,
         "DynamicLLMPathExtractor:llm:10:4:null:null"},
    };
    // Calls are cleared for every case so that indices 0 to 2 always refer to this construction; a
    // new sink per case keeps earlier warnings from leaking into the check.
    for (const auto& c : cases) {
        runtime->calls.clear();
        CapturingSink sink;
        LlamaIndexOptions o;
        o.allowed_entity_types = c.entities;
        o.allowed_relation_types = c.relations;
        o.kg_validation_schema = schema(c.schema);
        // Without this, a null schema would still carry the placeholder object and the runtime
        // could receive it. The "schema only" case relies on the object being present, so it is
        // cleared only when the schema Value is null.
        if (c.schema.is_null()) o.kg_validation_schema.object = nullptr;
        o.strict_mode = c.strict;
        auto indexer = make(o);
        // strict_mode() reports true only when strict was requested and the indexer did not fall
        // back, so every warning case reads back false.
        EXPECT_EQ(indexer.strict_mode(), c.strict && !c.warns) << c.name;
        EXPECT_EQ(sink.contains(kFallback), c.warns) << c.name;
        // Construction makes exactly three runtime calls in this order: the implicit extractor,
        // the chosen extractor, then from_existing with the implicit extractor first in its list.
        ASSERT_EQ(runtime->calls.size(), 3u) << c.name;
        EXPECT_EQ(runtime->calls[0], "ImplicitPathExtractor") << c.name;
        EXPECT_EQ(runtime->calls[1], c.extractor) << c.name;
        EXPECT_EQ(runtime->calls[2].rfind("from_existing:llm:[implicit,", 0), 0u) << c.name;
    }
}

// With strict mode on and entity types given, the schema is checked against those types before any
// index is built.
TEST_F(LlamaIndex, StrictModeValidatesTheSchemaAtConstruction) {
    LlamaIndexOptions o;
    o.allowed_entity_types = Value::array({"PERSON"});
    o.strict_mode = true;
    o.kg_validation_schema = schema(Value::object());
    // An empty object schema is rejected even though it is falsy.
    EXPECT_THROW(make(o), qavo::support::ValueError);
    // PLACE is not among the allowed types, so the message lists it in Python list form.
    o.kg_validation_schema = schema(Value({{"PLACE", Value::array()}}));
    try {
        make(o);
        FAIL();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_STREQ(e.what(), "kg_validation_schema contains entity types not in allowed_entity_types: ['PLACE']");
    }
    // Neither failing construction reached from_existing, so no index was created for a rejected
    // configuration.
    EXPECT_TRUE(std::none_of(runtime->calls.begin(), runtime->calls.end(),
                             [](const std::string& c) { return c.rfind("from_existing", 0) == 0; }));
}

// When the caller supplies kg_extractors, even an empty list, no extractor constructors run. The
// list reaches from_existing as "[]", and the strict request is still downgraded because no types
// were given.
TEST_F(LlamaIndex, CallerExtractorsAndModelsReachTheIndexUnchanged) {
    LlamaIndexOptions o;
    o.kg_extractors = std::vector<gds::Opaque>{};
    o.strict_mode = true;  // no types: still downgraded, with the warning
    o.vector_store = named("vectors");
    // A null embedding on the store makes the index call record "no-embed". The extra kwargs
    // appear as JSON at the end of the same call.
    store->embedding = nullptr;
    Kwargs extra;
    extra.set("show_progress", false);
    CapturingSink sink;
    auto indexer = make(o, extra);
    EXPECT_FALSE(indexer.strict_mode());
    EXPECT_TRUE(sink.contains(kFallback));
    EXPECT_EQ(runtime->calls, Calls{"from_existing:llm:[]:None:no-embed:vectors:{\"show_progress\":false}"});
    // The store is asked for its llm and then its embed model, in that order, and nothing else.
    EXPECT_EQ(store->calls, (Calls{"llm", "embed_model"}));

    // These keyword names collide with arguments the indexer passes itself, so each one makes
    // construction throw TypeError rather than overriding them.
    for (const char* name : {"llm", "vector_store", "embed_kg_nodes"}) {
        Kwargs clash;
        clash.set(name, 1);
        EXPECT_THROW(make({}, clash), qavo::support::TypeError) << name;
    }
}

// Each chunk becomes one node. A chunk id is used as the node id; an empty one gets a fresh
// 36-character UUID string. ref_doc_id comes from the file_id argument ("f1"), not from the
// chunk's own file_id ("own-file").
TEST_F(LlamaIndex, NodesTakeChunkIdsAndTheFileAsTheirSource) {
    auto indexer = make();
    Value first = chunk("c1", "own-file", "t1");
    Value second = chunk("", "own-file", "t2");
    EXPECT_EQ(indexer.index_file_chunks(Value::array({first, second}), "f1", Kwargs()),
              Value({{"success", true}, {"error_message", ""}, {"total", 2}}));
    const auto& nodes = runtime->index->inserted;
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].id_, "c1");
    EXPECT_EQ(nodes[1].id_.size(), 36u);  // no chunk id: a new UUID
    for (const auto& n : nodes) {
        EXPECT_EQ(n.metadata, Value::object());  // not a Neo4j store: no metadata
        EXPECT_EQ(n.ref_doc_id, "f1");           // but deletion by file still finds the node
    }

    // A chunk_id kwarg overrides the id of every chunk in the call, so both nodes share "given".
    // An empty file_id argument gives an empty ref_doc_id.
    Kwargs shared;
    shared.set("chunk_id", "given");
    indexer.index_file_chunks(Value::array({chunk("", "f"), chunk("", "f")}), "", shared);
    EXPECT_EQ(nodes[2].id_, "given");
    EXPECT_EQ(nodes[3].id_, "given");
    EXPECT_EQ(nodes[2].ref_doc_id, "");
}

// On a Neo4j store, metadata is copied onto nodes, but only scalar and null values survive: the
// coordinates list and the nested original_file_metadata object are dropped.
TEST_F(LlamaIndex, Neo4jNodesKeepScalarMetadata) {
    store->neo4j = true;
    auto indexer = make();
    Value element = chunk("c1", "own-file");
    element["metadata"]["page_number"] = 3;
    element["metadata"]["previous_chunk"] = nullptr;
    element["metadata"]["coordinates"] = Value::array({1, 2});
    element["metadata"]["original_file_metadata"] = {{"pages", 2}};
    indexer.index_file_chunks(Value::array({element}), "f1", Kwargs());
    // The comparison is on dump(), so key order matters as well as content. document_id comes from
    // the file argument, while file_id and chunk_id come from the chunk.
    Value expected = {{"structure", "paragraph"}, {"document_id", "f1"},  {"source", "a.txt"},
                      {"source_type", "txt"},     {"loaded_datetime", "2024-01-01"}, {"chunk_id", "c1"},
                      {"file_id", "own-file"},    {"page_number", 3},     {"previous_chunk", nullptr}};
    EXPECT_EQ(runtime->index->inserted[0].metadata.dump(), expected.dump());

    // include_metadata=false strips metadata even on a Neo4j store.
    Kwargs without;
    without.set("include_metadata", false);
    indexer.index_file_chunks(Value::array({element}), "", without);
    EXPECT_EQ(runtime->index->inserted[1].metadata, Value::object());
}

// Indexing failures come back as a result map instead of an exception.
TEST_F(LlamaIndex, FailuresAreAnsweredAndAFailedInsertIsLogged) {
    auto indexer = make();
    // A chunk without a metadata key fails the whole call: success false, total 0, and the error
    // text is the quoted missing key.
    Value no_metadata = {{"text", "t"}};
    EXPECT_EQ(indexer.index_file_chunks(Value::array({no_metadata}), "f1", Kwargs()),
              Value({{"success", false}, {"error_message", "'metadata'"}, {"total", 0}}));

    // A document_id kwarg clashes with the argument the indexer sets itself, and the message
    // reproduces the duplicate-keyword error.
    Kwargs clash;
    clash.set("document_id", "d");
    EXPECT_EQ(indexer.index_file_chunks(Value::array({chunk("c", "f")}), "f1", clash)["error_message"],
              "LlamaIndexGraphRAGIndexer._create_text_nodes() got multiple values for keyword argument 'document_id'");
    // The same clashing kwarg also makes delete_file_chunks report failure.
    EXPECT_FALSE(indexer.delete_file_chunks("f1", clash)["success"]);

    // With the runtime failing on insert_nodes, the store's message is returned as error_message
    // and is also logged with a prefix.
    runtime->fail_on = "insert_nodes";
    CapturingSink sink;
    EXPECT_EQ(indexer.index_file_chunks(Value::array({chunk("c", "f")}), "f1", Kwargs())["error_message"],
              "insert_nodes failed");
    EXPECT_TRUE(sink.contains("Failed to insert nodes: insert_nodes failed"));
    store->calls.clear();
    // Deletion by file maps to exactly one store call, delete_by_document_id with the file id.
    EXPECT_TRUE(indexer.delete_file_chunks("f1", Kwargs())["success"]);
    EXPECT_EQ(store->calls, Calls{"delete_by_document_id:f1"});
}

// Three operations throw NotImplementedError instead of returning a result map: single-chunk
// delete, file-less indexing and paged reads.
TEST_F(LlamaIndex, RefusesWhatThePropertyGraphCannotDo) {
    auto indexer = make();
    try {
        indexer.delete_chunk("c", "f", Kwargs());
        FAIL();
    } catch (const qavo::support::NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "delete_chunk() is not yet implemented for LlamaIndexGraphRAGIndexer.");
    }
    EXPECT_THROW(indexer.index_chunks(Value::array(), Kwargs()), qavo::support::NotImplementedError);
    EXPECT_THROW(indexer.get_file_chunks("f", 0, 20, Kwargs()), qavo::support::NotImplementedError);
}

}  // namespace
