// The graph-RAG indexer over a Graphiti temporal knowledge graph: every chunk becomes one
// episode of the index's group; a file's episodes or one chunk's episode can be deleted.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/graph_data_store/graphiti_graph_rag_data_store.hpp"
#include "qavo_vodoziv/indexer/graph/graph_rag_indexer.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::indexer::graph {

using qavo::platform::qavo_datastore::graph_data_store::GraphitiGraphRAGDataStorePtr;

inline constexpr std::string_view GRAPHITI_MODULE = "qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer";

/// Indexer for GraphRAG using Graphiti.
class GraphitiGraphRAGIndexer : public RefusingGraphRAGIndexer {
public:
    /// ValueError when the store has no index name (Graphiti's group id).
    explicit GraphitiGraphRAGIndexer(GraphitiGraphRAGDataStorePtr graph_store);

    /// Indexes under the `file_id` keyword argument, or the `document_id` one when the file id
    /// is empty; ValueError without either.
    Value index(const Value& elements, const Kwargs& kwargs);
    /// Deletes by exactly one of the ids (absent = nullopt). ValueError for none, several or an
    /// empty one.
    Value delete_(const std::optional<Value>& file_id, const std::optional<Value>& chunk_id,
                  const std::optional<Value>& entity_id, const Kwargs& kwargs);

    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) override;
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) override;
    Value index_chunks(const Value& elements, const Kwargs& kwargs) override;
    /// ValueError when the element's metadata has no file id.
    Value index_chunk(const Value& element, const Kwargs& kwargs) override;
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override;
    std::string class_name() const override { return "GraphitiGraphRAGIndexer"; }

    /// One chunk record per element: id = metadata chunk_id, content = text, metadata =
    /// {"document_id": file_id}. ValueError for an element without a chunk id.
    virtual std::vector<qavo::platform::qavo_core::Chunk> _create_chunks(const std::vector<model::Element>& elements,
                                                                        const std::string& file_id) const;

    const GraphitiGraphRAGDataStorePtr& graph_store() const { return graph_store_; }

private:
    GraphitiGraphRAGDataStorePtr graph_store_;
};

}  // namespace qavo_vodoziv::indexer::graph
