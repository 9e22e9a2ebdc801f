// The portable writer: one capability upsert per node and per edge
// (see generic_chunk_subgraph_writer.hpp).
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/generic_chunk_subgraph_writer.hpp"

#include "support/core/errors.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_write {

GenericChunkSubgraphWriter::GenericChunkSubgraphWriter(GraphCapabilityPtr capability, std::string logger_name)
    : capability_(std::move(capability)),
      logger_(qavo::platform::qavo_core::LoggerManager().get_logger(logger_name)) {
    // A null capability is refused up front, because every upsert below dereferences capability_
    // without checking.
    if (!capability_) throw qavo::support::ValueError("GenericChunkSubgraphWriter needs a graph capability");
}

std::pair<long long, long long> GenericChunkSubgraphWriter::upsert_subgraph(const std::vector<Node>& nodes,
                                                                            const std::vector<Edge>& edges,
                                                                            int skip_log_level) {
    // All nodes go in before any edge, so edges can find endpoints from the same payload. The node
    // count returned is nodes.size(), not a number confirmed by the store.
    for (const Node& node : nodes) capability_->upsert_node(node);
    // group -> (submitted, written), in the order groups are first submitted
    std::vector<std::pair<SkippedEdgeGroupKey, std::pair<long long, long long>>> tallies;
    long long edges_written = 0;
    for (const Edge& edge : edges) {
        SkippedEdgeGroupKey key = edge_group_key(edge);
        // A linear search keeps groups in first-seen order, which is the order the summary later
        // lists them in.
        auto it = std::find_if(tallies.begin(), tallies.end(), [&](const auto& t) { return t.first == key; });
        if (it == tallies.end()) {
            tallies.push_back({key, {0, 0}});
            it = std::prev(tallies.end());
        }
        it->second.first += 1;
        // An edge counts as written only when upsert_relationship returns a value. An empty
        // optional is taken as an edge skipped for a missing endpoint.
        if (capability_->upsert_relationship(edge).has_value()) {
            it->second.second += 1;
            ++edges_written;
        }
    }
    SkippedByGroup skipped;
    for (const auto& [key, counts] : tallies) {
        // The tallies hold (submitted, written), but the summary wants (skipped, submitted). For
        // example, 5 submitted and 3 written become {2, 5}. Groups with nothing skipped are left
        // out.
        if (counts.second < counts.first) skipped.push_back({key, {counts.first - counts.second, counts.first}});
    }
    if (!skipped.empty()) {
        long long total = static_cast<long long>(edges.size());
        // All groups go into one record at the caller's level. For example, 10 edges with 7
        // written log "Skipped 3 of 10 edge(s)" followed by the group list.
        logger_->log(static_cast<LogLevel>(skip_log_level),
                     qavo::support::pyfmt::format(SKIPPED_EDGES_LOG_MESSAGE,
                                                  {total - edges_written, total, format_skipped_edge_summary(skipped)}));
    }
    return {static_cast<long long>(nodes.size()), edges_written};
}

long long GenericChunkSubgraphWriter::patch_chunk_payload(const std::string&, const std::string&, const std::string&,
                                                          const Value&) {
    // This always raises, since the generic capability offers no update-only match that reports a
    // count.
    throw qavo::support::NotImplementedError(std::string(UNSUPPORTED_PATCH_MSG));
}

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_write
