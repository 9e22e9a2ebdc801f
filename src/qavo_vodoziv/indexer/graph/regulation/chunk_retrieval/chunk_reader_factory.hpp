// Chooses the reader for a graph capability: only Neo4j has one.
#pragma once

#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/base_chunk_reader.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval {

inline constexpr std::string_view UNSUPPORTED_BACKEND_MSG =
    "GraphIndexer only supports Neo4jGraphCapability for chunk retrieval; got {backend}.";

ChunkReaderPtr get_chunk_reader(const GraphCapabilityPtr& capability,
        bool use_namespaced_id = qavo_vodoziv::utils::graph_namespace_utils::DEFAULT_USE_NAMESPACED_ID);

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval
