// The LlamaIndex property-graph store as the indexer sees it, and the pieces of LlamaIndex
// that the indexer builds over it (extractors, the index, text nodes).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo::platform::qavo_datastore::graph_data_store {

/// An object of the library beneath (a model, an extractor, a vector store), held as it is;
/// null stands for none.
using Opaque = std::shared_ptr<void>;

/// One chunk as a LlamaIndex text node (its metadata mode is always the embedding mode).
/// `ref_doc_id`, when not empty, is the node's source document: LlamaIndex stores it as the
/// node's "document_id", and deletion by document id finds the node through it.
struct TextNode {
    std::string id_;
    std::string text;
    support::Value metadata = support::Value::object();
    std::string ref_doc_id;
    /// The node object itself when the host made it (a step of its own): inserted as it is.
    Opaque host;
};

class LlamaIndexGraphRAGDataStore {
public:
    virtual ~LlamaIndexGraphRAGDataStore() = default;
    /// True for the Neo4j-backed variant, which keeps node metadata.
    virtual bool is_neo4j() const = 0;
    /// The language model of extraction (null for none).
    virtual Opaque llm() = 0;
    /// The embedding model (null for none).
    virtual Opaque embed_model() = 0;
    /// Deletes everything kept under the document id.
    virtual void delete_by_document_id(const std::string& document_id, const support::Kwargs& kwargs) = 0;
};

using LlamaIndexGraphRAGDataStorePtr = std::shared_ptr<LlamaIndexGraphRAGDataStore>;

/// A property-graph index over a store.
class PropertyGraphIndex {
public:
    virtual ~PropertyGraphIndex() = default;
    /// Runs the extractors over the nodes and writes nodes and paths into the store.
    virtual void insert_nodes(const std::vector<TextNode>& nodes) = 0;
};

/// The constructors of LlamaIndex that the indexer calls.
class LlamaIndexRuntime {
public:
    virtual ~LlamaIndexRuntime() = default;
    virtual Opaque implicit_path_extractor() = 0;
    /// `possible_entities` / `possible_relations`: the literal type of the names, or none.
    virtual Opaque schema_llm_path_extractor(const Opaque& llm,
                                             const std::optional<std::vector<std::string>>& possible_entities,
                                             const std::optional<std::vector<std::string>>& possible_relations,
                                             const Opaque& kg_validation_schema, bool strict,
                                             const support::Value& num_workers,
                                             const support::Value& max_triplets_per_chunk) = 0;
    virtual Opaque dynamic_llm_path_extractor(const Opaque& llm, const support::Value& max_triplets_per_chunk,
                                              const support::Value& num_workers,
                                              const support::Value& allowed_entity_types,
                                              const support::Value& allowed_relation_types) = 0;
    /// `PropertyGraphIndex.from_existing` with the named options in this order, then `kwargs`.
    virtual std::shared_ptr<PropertyGraphIndex> from_existing(const Opaque& llm, const std::vector<Opaque>& kg_extractors,
                                                              const Opaque& embed_model, bool embed_kg_nodes,
                                                              LlamaIndexGraphRAGDataStore& property_graph_store,
                                                              const Opaque& vector_store,
                                                              const support::Kwargs& kwargs) = 0;
};

using LlamaIndexRuntimePtr = std::shared_ptr<LlamaIndexRuntime>;

}  // namespace qavo::platform::qavo_datastore::graph_data_store
