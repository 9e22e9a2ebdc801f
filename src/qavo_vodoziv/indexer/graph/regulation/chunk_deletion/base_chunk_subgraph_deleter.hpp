// Chunk subgraph deletion: the contract, the Neo4j deleter and the factory. A chunk owns its
// Chunk node, the content its Chunk node alone MENTIONS within the index, and the owned
// relationships that carry its raw chunk id; content another chunk still mentions survives.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "qavo_vodoziv/indexer/graph/regulation/strategy_common.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_deletion {

/// (nodes deleted, edges deleted, chunks deleted).
using DeletionCounts = std::tuple<long long, long long, long long>;

class BaseChunkSubgraphDeleter {
public:
    virtual ~BaseChunkSubgraphDeleter() = default;
    virtual DeletionCounts delete_chunk_subgraph(const std::string& chunk_id, const std::string& index_name);
    virtual DeletionCounts delete_chunks_subgraph(const std::vector<std::string>& chunk_ids,
                                                  const std::string& index_name);
    virtual DeletionCounts delete_file_subgraph(const std::string& file_id, const std::string& index_name);
    virtual bool check_chunk_exists(const std::string& chunk_id, const std::string& index_name);
    virtual std::string class_name() const { return "BaseChunkSubgraphDeleter"; }
};

using ChunkDeleterPtr = std::shared_ptr<BaseChunkSubgraphDeleter>;

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_deletion
