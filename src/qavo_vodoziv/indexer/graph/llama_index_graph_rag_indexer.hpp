// The graph-RAG indexer over a LlamaIndex property-graph index: one text node per chunk, with
// an implicit path extractor and a language-model extractor (dynamic, or schema-guided in
// strict mode) running over the nodes as they are inserted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_datastore/graph_data_store/llama_index_graph_rag_data_store.hpp"
#include "qavo_vodoziv/indexer/graph/graph_rag_indexer.hpp"
#include "qavo_vodoziv/indexer/graph/utils/schema_validator.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::indexer::graph {

namespace gds = qavo::platform::qavo_datastore::graph_data_store;

inline constexpr std::string_view LLAMA_INDEX_MODULE = "qavo_vodoziv.indexer.graph.llama_index_graph_rag_indexer";

/// A validation schema as given: its shape for the validator, its truth, and the object
/// itself for the extractor.
struct KgSchemaArg {
    bool is_null = true;
    bool truthy = false;
    utils::KgSchema shape;
    gds::Opaque object;
};

/// The extractor choice, given the seven arguments of `_build_kg_extractors`.
using KgExtractorBuilder = std::function<std::vector<gds::Opaque>(
    const gds::Opaque& llama_index_llm, const Value& allowed_entity_types, const Value& allowed_relation_types,
    const KgSchemaArg& kg_validation_schema, bool strict_mode, const Value& max_triplets_per_chunk,
    const Value& num_workers)>;

struct LlamaIndexOptions {
    Value allowed_entity_types;    // list of names or null
    Value allowed_relation_types;  // list of names or null
    KgSchemaArg kg_validation_schema;
    bool strict_mode = false;
    std::optional<std::vector<gds::Opaque>> kg_extractors;  // the caller's own list
    gds::Opaque vector_store;
    Value max_triplets_per_chunk = 10;
    Value num_workers = 4;
    /// A subclass's own extractor choice, called by the constructor in place of
    /// `_build_kg_extractors` (which a constructor cannot reach through a virtual call).
    KgExtractorBuilder kg_extractor_builder;
};

/// Indexer for graph RAG using LlamaIndex.
class LlamaIndexGraphRAGIndexer : public RefusingGraphRAGIndexer {
public:
    /// Builds the index over the store (nothing is caught). `kwargs` go on to `from_existing`;
    /// one named like its own options is a TypeError.
    LlamaIndexGraphRAGIndexer(gds::LlamaIndexGraphRAGDataStorePtr graph_store, gds::LlamaIndexRuntimePtr runtime,
                              LlamaIndexOptions options, const Kwargs& kwargs);

    std::vector<gds::Opaque> _build_kg_extractors(const gds::Opaque& llama_index_llm, const Value& allowed_entity_types,
                                                  const Value& allowed_relation_types,
                                                  const KgSchemaArg& kg_validation_schema, bool strict_mode,
                                                  const Value& max_triplets_per_chunk, const Value& num_workers);
    /// The extractor choice itself, made with `runtime`'s constructors (it needs no indexer).
    static std::vector<gds::Opaque> build_kg_extractors(gds::LlamaIndexRuntime& runtime,
                                                        const gds::Opaque& llama_index_llm,
                                                        const Value& allowed_entity_types,
                                                        const Value& allowed_relation_types,
                                                        const KgSchemaArg& kg_validation_schema, bool strict_mode,
                                                        const Value& max_triplets_per_chunk, const Value& num_workers);
    /// Node id: the element's own chunk id, else the `chunk_id` argument, else a new UUID.
    /// Node metadata: the scalar metadata on a Neo4j store with `include_metadata`, else none.
    /// A non-empty `document_id` becomes every node's source document on every store, so
    /// that a file's nodes can be deleted by its id.
    virtual std::vector<gds::TextNode> _create_text_nodes(const std::vector<model::Element>& elements,
                                                          bool include_metadata = true,
                                                          const Value& document_id = Value(),
                                                          const Value& chunk_id = Value());
    virtual void _insert_nodes(const std::vector<gds::TextNode>& nodes);

    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) override;
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) override;
    std::string class_name() const override { return "LlamaIndexGraphRAGIndexer"; }

    const std::shared_ptr<gds::PropertyGraphIndex>& index() const { return index_; }
    const gds::LlamaIndexGraphRAGDataStorePtr& graph_store() const { return graph_store_; }
    bool strict_mode() const { return strict_mode_; }

private:
    gds::LlamaIndexGraphRAGDataStorePtr graph_store_;
    gds::LlamaIndexRuntimePtr runtime_;
    std::shared_ptr<gds::PropertyGraphIndex> index_;
    bool strict_mode_ = false;
};

}  // namespace qavo_vodoziv::indexer::graph
