// The graph-RAG indexer over a LightRAG store: a file's chunk texts go in under their chunk
// ids and are recorded under the file in the store's graph, so that a file or one chunk can
// be deleted again.
#pragma once

#include <string>

#include "platform/qavo_datastore/graph_data_store/light_rag_data_store.hpp"
#include "qavo_vodoziv/indexer/graph/graph_rag_indexer.hpp"

namespace qavo_vodoziv::indexer::graph {

using qavo::platform::qavo_datastore::graph_data_store::BaseLightRAGDataStorePtr;

inline constexpr std::string_view LIGHT_RAG_MODULE = "qavo_vodoziv.indexer.graph.light_rag_graph_rag_indexer";

class LightRAGGraphRAGIndexer : public RefusingGraphRAGIndexer {
public:
    /// Keeps the store and initialises it; nothing is caught.
    explicit LightRAGGraphRAGIndexer(BaseLightRAGDataStorePtr graph_store);

    /// Inserts the chunks in one call and records them under the file. Chunk ids must be
    /// unique within the call (refused before anything is written). A chunk the store holds
    /// already with another text gets the new one under a document of its own, which takes the
    /// old one's place once it is indexed and recorded; one it holds with the same text is not
    /// indexed again. A text LightRAG holds already (LightRAG keeps a text once), or one the
    /// call holds twice, is inserted once and shared: each chunk's record names the document
    /// holding it, which goes with the last chunk naming it. When the insert fails, LightRAG
    /// leaves a chunk unindexed or the record fails, what this call wrote is deleted again and
    /// the call fails: no chunk is left that no file owns, and the chunks indexed before keep
    /// their texts. Every document written for a chunk is listed under it before it is
    /// inserted; one a call could not delete goes at the next call for the chunk, whatever its
    /// text, or with the chunk or its file.
    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) override;
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) override;
    /// Deletes by the chunk id alone; `file_id` is not used.
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override;
    std::string class_name() const override { return "LightRAGGraphRAGIndexer"; }

    const BaseLightRAGDataStorePtr& graph_store() const { return graph_store_; }

private:
    BaseLightRAGDataStorePtr graph_store_;
};

}  // namespace qavo_vodoziv::indexer::graph
