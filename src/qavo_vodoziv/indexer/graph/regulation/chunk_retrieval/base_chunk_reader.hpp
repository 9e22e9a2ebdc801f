// Chunk reading: the contract, the Neo4j reader and the factory. Chunks are read back from
// the payload ("element_json") and sort key ("order") kept on each Chunk node.
#pragma once

#include <memory>
#include <string>

#include "qavo_vodoziv/indexer/graph/regulation/strategy_common.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval {

/// Reads a chunk's retrievable payload back from one graph backend.
class BaseChunkReader {
public:
    virtual ~BaseChunkReader() = default;
    /// The stored element map, or null.
    virtual Value get_chunk(const std::string& chunk_id, const std::string& index_name);
    /// {"chunks": [...], "pagination": {page, size, total_chunks, total_pages, has_next, has_previous}}.
    virtual Value get_file_chunks(const std::string& file_id, const std::string& index_name, long long page,
                                  long long size);
    virtual std::string class_name() const { return "BaseChunkReader"; }
};

using ChunkReaderPtr = std::shared_ptr<BaseChunkReader>;

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval
