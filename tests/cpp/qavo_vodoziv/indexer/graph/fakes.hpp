// Recording stores for the graph-RAG indexer tests, and chunk element maps.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_datastore/graph_data_store/graphiti_graph_rag_data_store.hpp"
#include "platform/qavo_datastore/graph_data_store/light_rag_data_store.hpp"
#include "platform/qavo_datastore/graph_data_store/llama_index_graph_rag_data_store.hpp"
#include "support/core/errors.hpp"

namespace qavo_test::graph_rag {

using qavo::support::Kwargs;
using qavo::support::Value;
namespace gds = qavo::platform::qavo_datastore::graph_data_store;

// Builds a chunk element: the given text, a fixed structure and metadata with fixed source fields.
// An empty chunk_id or file_id leaves that key out of the metadata, which is how tests make
// elements that lack it; for example, chunk("", "f") has a file_id but no chunk_id.
inline Value chunk(const std::string& chunk_id, const std::string& file_id, const std::string& text = "some text") {
    Value meta = {{"source", "a.txt"}, {"source_type", "txt"}, {"loaded_datetime", "2024-01-01"}};
    if (!chunk_id.empty()) meta["chunk_id"] = chunk_id;
    if (!file_id.empty()) meta["file_id"] = file_id;
    return {{"text", text}, {"structure", "paragraph"}, {"metadata", meta}};
}

/// Records every call as one line; a call starting with `fail_on` raises "<operation> failed".
struct CallLog {
    // Every call in order, as "operation:args" strings that tests compare exactly.
    std::vector<std::string> calls;
    // Prefix that makes a call throw; empty means no call fails.
    std::string fail_on;
    void record(const std::string& call) {
        calls.push_back(call);
        // The call is logged before the throw, so a failing call still shows in calls. rfind at
        // position 0 is a prefix test. The message keeps the text before the first colon: with
        // fail_on "insert:b1", the call "insert:b1" raises "insert failed". A call with no colon
        // keeps its whole text, as in "ensure_initialized failed".
        if (!fail_on.empty() && call.rfind(fail_on, 0) == 0) throw qavo::support::RuntimeError(call.substr(0, call.find(':')) + " failed");
    }
};

// Comma-joins with no spaces: {"a","b"} gives "a,b", and an empty list gives "".
inline std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
}

// Graphiti store double: index_name answers the settable name, and each insert or delete is
// logged, with inserted chunks kept for inspection.
class FakeGraphitiStore : public gds::GraphitiGraphRAGDataStore, public CallLog {
public:
    // Settable so construction tests can try null, empty and blank names.
    Value name = "idx";
    // One entry per insert call, holding the chunks as the indexer built them.
    std::vector<std::vector<qavo::platform::qavo_core::Chunk>> inserts;
    Value index_name() const override { return name; }
    void insert(const std::vector<qavo::platform::qavo_core::Chunk>& chunks, const Kwargs& kwargs) override {
        std::vector<std::string> ids;
        for (const auto& c : chunks) ids.push_back(c.id);
        // A colon and the dumped kwargs follow the ids only when kwargs were given, e.g.
        // "insert:a:{\"batch\":2}".
        record("insert:" + joined(ids) + (kwargs.empty() ? "" : ":" + kwargs.values().dump()));
        // record runs first, so an insert made to fail throws before its chunks are kept here.
        inserts.push_back(chunks);
    }
    void delete_by_chunk_id(const std::string& id) override { record("delete_by_chunk_id:" + id); }
    void delete_by_document_id(const std::string& id, const Kwargs& kwargs) override {
        record("delete_by_document_id:" + id + (kwargs.empty() ? "" : ":" + kwargs.values().dump()));
    }
};

// LightRAG store double: each override logs itself, while held, holding and unfinished are canned
// answers a test sets before calling the indexer.
class FakeLightRAGStore : public gds::BaseLightRAGDataStore, public CallLog {
public:
    void ensure_initialized() override { record("ensure_initialized"); }
    std::vector<std::string> inserted;  // the document ids of the last insert
    void insert(const std::vector<std::string>& texts, const std::vector<std::string>& ids) override {
        // Assigned before record, so even an insert made to fail updates inserted; tests read new
        // document names from it.
        inserted = ids;
        record("insert:" + joined(ids) + ":" + joined(texts));
    }
    void map_file_id_to_chunk_ids_using_graph(const std::string& file_id, const std::vector<std::string>& ids) override {
        record("map:" + file_id + ":" + joined(ids));
    }
    void delete_by_document_id(const std::string& file_id) override { record("delete_by_document_id:" + file_id); }
    void delete_chunk(const std::string& id) override { record("delete:" + id); }
    std::map<std::string, gds::HeldChunk> held;
    // Answers held whole, whatever ids are asked for.
    std::map<std::string, gds::HeldChunk> held_chunks(const std::vector<std::string>&) override { return held; }
    void record_documents(const std::vector<std::string>& chunks, const std::vector<std::string>& documents) override {
        record("record:" + joined(chunks) + ":" + joined(documents));
    }
    void delete_document(const std::string& id) override { record("delete_document:" + id); }
    void record_written(const std::string& file_id, const std::vector<std::string>& chunks,
                        const std::vector<std::string>& documents) override {
        record("written:" + file_id + ":" + joined(chunks) + ":" + joined(documents));
    }
    void delete_written(const std::vector<std::string>& chunks) override { record("delete_written:" + joined(chunks)); }
    /// Where LightRAG holds each text (keyed by the text itself), when `tells_holders`.
    bool tells_holders = false;
    std::map<std::string, gds::TextHolder> holding;
    // nullopt unless tells_holders. Otherwise there is one holder per text, in order: a text found
    // in holding gets that entry, and any other text gets a holder built from the text itself with
    // an empty second field and false.
    std::optional<std::vector<gds::TextHolder>> text_holders(const std::vector<std::string>& texts) override {
        if (!tells_holders) return std::nullopt;
        std::vector<gds::TextHolder> out;
        for (const auto& t : texts) out.push_back(holding.count(t) ? holding.at(t) : gds::TextHolder{t, std::nullopt, false});
        return out;
    }
    std::vector<std::pair<std::string, std::string>> unfinished;
    // Answers unfinished whole, whatever ids are asked for.
    std::vector<std::pair<std::string, std::string>> unfinished_chunks(const std::vector<std::string>&) override {
        return unfinished;
    }
};

/// Opaque objects of the fake LlamaIndex: their names.
inline gds::Opaque named(const std::string& name) { return std::make_shared<std::string>(name); }
// Reads back a name made by named; a null Opaque reads "None".
inline std::string name_of(const gds::Opaque& o) { return o ? *std::static_pointer_cast<std::string>(o) : "None"; }

class FakeLlamaStore : public gds::LlamaIndexGraphRAGDataStore, public CallLog {
public:
    bool neo4j = false;
    gds::Opaque model = named("llm");
    gds::Opaque embedding = named("embed");
    bool is_neo4j() const override { return neo4j; }
    // Logged so tests can see when the indexer fetches the model.
    gds::Opaque llm() override { record("llm"); return model; }
    gds::Opaque embed_model() override { record("embed_model"); return embedding; }
    void delete_by_document_id(const std::string& id, const Kwargs& kwargs) override {
        record("delete_by_document_id:" + id + (kwargs.empty() ? "" : ":" + kwargs.values().dump()));
    }
};

// Index double that writes into a CallLog it does not own, so its calls interleave with that log's
// other entries.
class FakeIndex : public gds::PropertyGraphIndex {
public:
    explicit FakeIndex(CallLog& log) : log_(log) {}
    std::vector<gds::TextNode> inserted;
    void insert_nodes(const std::vector<gds::TextNode>& nodes) override {
        // Logs only the node count; nodes pile up in inserted across calls.
        log_.record("insert_nodes:" + std::to_string(nodes.size()));
        inserted.insert(inserted.end(), nodes.begin(), nodes.end());
    }

private:
    CallLog& log_;
};

/// Records what each LlamaIndex constructor was given.
class FakeRuntime : public gds::LlamaIndexRuntime, public CallLog {
public:
    // The index logs into this runtime's own log, and from_existing hands back this same index on
    // each call.
    std::shared_ptr<FakeIndex> index = std::make_shared<FakeIndex>(*this);
    gds::Opaque implicit_path_extractor() override { record("ImplicitPathExtractor"); return named("implicit"); }
    gds::Opaque schema_llm_path_extractor(const gds::Opaque& llm, const std::optional<std::vector<std::string>>& entities,
                                          const std::optional<std::vector<std::string>>& relations,
                                          const gds::Opaque& schema, bool strict, const Value& workers,
                                          const Value& triplets) override {
        // Renders an optional name list as "[a,b]", or "None" when absent.
        auto list = [](const auto& names) { return names ? "[" + joined(*names) + "]" : std::string("None"); };
        record("SchemaLLMPathExtractor:" + name_of(llm) + ":" + list(entities) + ":" + list(relations) + ":" +
               name_of(schema) + ":" + (strict ? "strict" : "lax") + ":" + workers.dump() + ":" + triplets.dump());
        return named("schema");
    }
    gds::Opaque dynamic_llm_path_extractor(const gds::Opaque& llm, const Value& triplets, const Value& workers,
                                           const Value& entities, const Value& relations) override {
        record("DynamicLLMPathExtractor:" + name_of(llm) + ":" + triplets.dump() + ":" + workers.dump() + ":" +
               entities.dump() + ":" + relations.dump());
        return named("dynamic");
    }
    std::shared_ptr<gds::PropertyGraphIndex> from_existing(const gds::Opaque& llm, const std::vector<gds::Opaque>& extractors,
                                                           const gds::Opaque& embed_model, bool embed_kg_nodes,
                                                           gds::LlamaIndexGraphRAGDataStore&, const gds::Opaque& vector_store,
                                                           const Kwargs& kwargs) override {
        std::vector<std::string> names;
        for (const auto& e : extractors) names.push_back(name_of(e));
        // Unlike the store fakes, kwargs are dumped even when empty.
        record("from_existing:" + name_of(llm) + ":[" + joined(names) + "]:" + name_of(embed_model) + ":" +
               (embed_kg_nodes ? "embed" : "no-embed") + ":" + name_of(vector_store) + ":" + kwargs.values().dump());
        return index;
    }
};

}  // namespace qavo_test::graph_rag
