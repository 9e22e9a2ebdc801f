// The writer for a graph capability: batched Cypher for Neo4j, per item otherwise
// (see chunk_writer_factory.hpp).
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/chunk_writer_factory.hpp"

#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/neo4j_chunk_subgraph_writer.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_write {

ChunkWriterPtr get_chunk_writer(const GraphCapabilityPtr& capability, bool use_namespaced_id,
                                std::optional<bool> requires_id_namespacing) {
    // The cast matches Neo4jGraphCapability and its subclasses. An unset requires_id_namespacing
    // becomes true for the Neo4j writer, and that constructor sets up the schema at once.
    if (auto neo4j = std::dynamic_pointer_cast<Neo4jGraphCapability>(capability)) {
        return std::make_shared<Neo4jChunkSubgraphWriter>(neo4j, use_namespaced_id,
                                                          requires_id_namespacing.value_or(true));
    }
    // Every other capability gets the generic writer, a null one included, which that constructor
    // rejects with ValueError. use_namespaced_id is not passed on.
    return std::make_shared<GenericChunkSubgraphWriter>(capability);
}

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_write
