// Chooses the reader for a graph capability: only Neo4j has one.
#pragma once

#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/base_chunk_reader.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval {

inline constexpr std::string_view UNSUPPORTED_BACKEND_MSG =
    "GraphIndexer only supports Neo4jGraphCapability for chunk retrieval; got {backend}.";

ChunkReaderPtr get_chunk_reader(const GraphCapabilityPtr& capability, bool use_namespaced_id = true);

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval
