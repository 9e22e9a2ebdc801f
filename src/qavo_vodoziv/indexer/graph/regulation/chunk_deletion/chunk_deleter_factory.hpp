// Chooses the deleter for a graph capability: only Neo4j has one.
#pragma once

#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/base_chunk_subgraph_deleter.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_deletion {

inline constexpr std::string_view UNSUPPORTED_BACKEND_MSG =
    "GraphIndexer only supports Neo4jGraphCapability for chunk deletion; got {backend}.";

/// A new Neo4j deleter for a Neo4j capability; TypeError naming the class for any other.
ChunkDeleterPtr get_chunk_deleter(const GraphCapabilityPtr& capability,
        bool use_namespaced_id = qavo_vodoziv::utils::graph_namespace_utils::DEFAULT_USE_NAMESPACED_ID);

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_deletion
