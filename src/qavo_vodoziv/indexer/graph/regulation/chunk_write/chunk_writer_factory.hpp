// Chooses the writer for a graph capability: batched Cypher for Neo4j, per-item otherwise.
#pragma once

#include <optional>

#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/base_chunk_subgraph_writer.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_write {

/// A new Neo4j writer for a Neo4j capability (a derived class included), with
/// `requires_id_namespacing` forwarded only when given; a generic writer for any other.
ChunkWriterPtr get_chunk_writer(const GraphCapabilityPtr& capability,
        bool use_namespaced_id = qavo_vodoziv::utils::graph_namespace_utils::DEFAULT_USE_NAMESPACED_ID,
                                std::optional<bool> requires_id_namespacing = std::nullopt);

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_write
