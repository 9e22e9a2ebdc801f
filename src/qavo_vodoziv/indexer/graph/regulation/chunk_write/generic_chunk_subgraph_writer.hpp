// The portable writer: one capability upsert per node and per edge, for any graph store.
#pragma once

#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/base_chunk_subgraph_writer.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_write {

inline constexpr std::string_view UNSUPPORTED_PATCH_MSG =
    "GenericChunkSubgraphWriter cannot patch a chunk payload: matching an existing Chunk node by id and "
    "reporting how many it matched has no portable BaseGraphCapability equivalent. Use a backend with a "
    "dedicated writer (currently Neo4j) to patch chunk metadata.";

class GenericChunkSubgraphWriter : public BaseChunkSubgraphWriter {
public:
    explicit GenericChunkSubgraphWriter(GraphCapabilityPtr capability, std::string logger_name = "GenericChunkSubgraphWriter");

    /// Answers (nodes submitted, edges the store reported as stored).
    std::pair<long long, long long> upsert_subgraph(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                                    int skip_log_level = LOG_WARNING) override;
    /// Always raises NotImplementedError: no portable update-if-exists.
    long long patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                                  const std::string& element_json, const Value& order) override;
    std::string class_name() const override { return "GenericChunkSubgraphWriter"; }

    const GraphCapabilityPtr& capability() const { return capability_; }
    const LoggerPtr& logger() const { return logger_; }

private:
    GraphCapabilityPtr capability_;
    LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_write
