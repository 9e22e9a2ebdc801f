// The chunk subgraph writer contract and the skipped-edge summary
// (see base_chunk_subgraph_writer.hpp).
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/base_chunk_subgraph_writer.hpp"

#include "support/core/errors.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_write {

// Groups are written in the vector's order, with counts.first as skipped and counts.second as
// submitted. For example, a CITES group from Chunk to Chunk with 2 of 5 skipped reads "CITES
// (Chunk->Chunk) 2/5". An empty input gives an empty string.
std::string format_skipped_edge_summary(const SkippedByGroup& skipped_by_group) {
    std::string out;
    for (const auto& [key, counts] : skipped_by_group) {
        if (!out.empty()) out += "; ";
        const auto& [relation, source, target] = key;
        out += relation + " (" + source.value_or("None") + "->" + target.value_or("None") + ") " +
               std::to_string(counts.first) + "/" + std::to_string(counts.second);
    }
    return out;
}

// The key includes both endpoint types, so edges of one relation between different label pairs are
// tallied and reported apart.
SkippedEdgeGroupKey edge_group_key(const Edge& edge) { return {edge.type, edge.source_type, edge.target_type}; }

// The base writer has no store, so calling it always raises NotImplementedError.
std::pair<long long, long long> BaseChunkSubgraphWriter::upsert_subgraph(const std::vector<Node>&,
                                                                         const std::vector<Edge>&, int) {
    throw qavo::support::NotImplementedError(
        "upsert_subgraph must be implemented by subclasses of BaseChunkSubgraphWriter");
}

// Patching also raises on the base writer. Only a subclass that can update in place overrides it.
long long BaseChunkSubgraphWriter::patch_chunk_payload(const std::string&, const std::string&, const std::string&,
                                                       const Value&) {
    throw qavo::support::NotImplementedError(
        "patch_chunk_payload must be implemented by subclasses of BaseChunkSubgraphWriter");
}

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_write
