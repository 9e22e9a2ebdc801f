// The Graphiti graph-RAG store as the indexer sees it: chunks go in as episodes of one group,
// and come out again by chunk id or by the document id in their metadata.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/qavo_core/schema.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo::platform::qavo_datastore::graph_data_store {

class GraphitiGraphRAGDataStore {
public:
    virtual ~GraphitiGraphRAGDataStore() = default;
    /// The Graphiti group id that keeps this index apart (null or "" when unset).
    virtual support::Value index_name() const = 0;
    /// Ingests the chunks; a normal return means they are stored.
    virtual void insert(const std::vector<qavo_core::Chunk>& chunks, const support::Kwargs& kwargs) = 0;
    /// Removes the episode of one chunk.
    virtual void delete_by_chunk_id(const std::string& chunk_id) = 0;
    /// Removes every chunk inserted with this `document_id`.
    virtual void delete_by_document_id(const std::string& document_id, const support::Kwargs& kwargs) = 0;
};

using GraphitiGraphRAGDataStorePtr = std::shared_ptr<GraphitiGraphRAGDataStore>;

}  // namespace qavo::platform::qavo_datastore::graph_data_store
