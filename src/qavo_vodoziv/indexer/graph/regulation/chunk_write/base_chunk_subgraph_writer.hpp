// The chunk subgraph writer contract and the one wording of the skipped-edge summary.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qavo_vodoziv/indexer/graph/regulation/strategy_common.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_write {

/// (relation type, source node type, target node type) of an edge group.
using SkippedEdgeGroupKey = std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>;
/// Groups that lost edges, in the order first met: key -> (skipped, submitted).
using SkippedByGroup = std::vector<std::pair<SkippedEdgeGroupKey, std::pair<long long, long long>>>;

inline constexpr std::string_view SKIPPED_EDGES_LOG_MESSAGE = "Skipped %d of %d edge(s), endpoint node not found: %s";

/// "REL (Src->Tgt) skipped/submitted" per group, joined by "; "; an absent type reads "None".
std::string format_skipped_edge_summary(const SkippedByGroup& skipped_by_group);

SkippedEdgeGroupKey edge_group_key(const Edge& edge);

/// Writes the nodes and edges of one chunk or a batch of chunks into a graph store.
class BaseChunkSubgraphWriter {
public:
    virtual ~BaseChunkSubgraphWriter() = default;
    /// Writes every node (upsert by id) before any edge; an edge whose endpoint node does not
    /// exist is skipped and summarised in one record at `skip_log_level`. Answers
    /// (nodes written, edges written).
    virtual std::pair<long long, long long> upsert_subgraph(const std::vector<Node>& nodes,
                                                            const std::vector<Edge>& edges,
                                                            int skip_log_level = LOG_WARNING);
    /// Rewrites the stored payload and sort key of a chunk's Chunk node (never creates it);
    /// answers how many Chunk nodes matched. A null `order` removes the sort key.
    virtual long long patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                                          const std::string& element_json, const Value& order);
    /// The positions in `edges` of the edges an `upsert_subgraph(nodes, edges)` would skip now:
    /// those with an endpoint that is neither among `nodes` nor in the store. Writes nothing.
    /// A writer that cannot tell answers none.
    virtual std::vector<size_t> unattached_edges(const std::vector<Node>& nodes, const std::vector<Edge>& edges) {
        (void)nodes;
        (void)edges;
        return {};
    }
    /// Whether node ids must carry the index-name prefix before they are written.
    virtual bool requires_id_namespacing() const { return false; }
    virtual std::string class_name() const { return "BaseChunkSubgraphWriter"; }
};

using ChunkWriterPtr = std::shared_ptr<BaseChunkSubgraphWriter>;

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_write
