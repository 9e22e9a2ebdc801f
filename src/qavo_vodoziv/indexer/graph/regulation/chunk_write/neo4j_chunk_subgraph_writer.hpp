// The batched Neo4j writer: nodes grouped by label and edges by (type, endpoint labels), each
// group sent as UNWIND statements of at most 1000 rows; per-label uniqueness constraints on
// `id` and the lookup indexes that deletion and reading use are made on construction.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/base_chunk_subgraph_writer.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_write {

inline constexpr size_t BATCH_SIZE = 1000;
inline constexpr std::string_view DEFAULT_NODE_LABEL = "Node";
inline constexpr std::string_view ENSURE_CONSTRAINT_QUERY =
    "CREATE CONSTRAINT IF NOT EXISTS FOR (n:{label}) REQUIRE n.id IS UNIQUE";
inline constexpr std::string_view MERGE_NODES_QUERY =
    "UNWIND $rows AS row MERGE (n:{label} {{id: row.id}}) SET n += row.properties RETURN count(n) AS written";
inline constexpr std::string_view MERGE_EDGES_QUERY =
    "UNWIND range(0, size($rows) - 1) AS i WITH i, $rows[i] AS row MATCH ({source_match} {{id: row.source}}) "
    "MATCH ({target_match} {{id: row.target}}) MERGE (a)-[r:{relation}]->(b) SET r += row.properties "
    "RETURN count(DISTINCT i) AS written";

/// Every regulation node label in declaration order, then "Node".
const std::vector<std::string>& WRITABLE_LABELS();
/// Index statements that keep chunk deletion and reading off full scans: the owned
/// relationships' `chunk_id`, and the Chunk node's `file_id` and `index_name`.
const std::vector<std::string>& ENSURE_INDEX_QUERIES();

std::string _escape_identifier(const std::string& identifier);
/// "a:`Label`" for a typed endpoint, "a:`L1`|`L2`|..." over the writable labels otherwise.
std::string _build_label_match(const std::string& variable, const std::optional<std::string>& node_type);
/// The sum of the records' "written" entries (missing or null count 0).
long long _count_written(const Value& result_rows);
/// The patch statement around the chunk-id predicate.
std::string _patch_chunk_payload_query(const std::string& id_match);

class Neo4jChunkSubgraphWriter : public BaseChunkSubgraphWriter {
public:
    static constexpr bool kDefaultRequiresIdNamespacing = true;
    /// Sends the constraint and index statements before it returns; fails when one fails.
    explicit Neo4jChunkSubgraphWriter(
        std::shared_ptr<Neo4jGraphCapability> capability,
        bool use_namespaced_id = qavo_vodoziv::utils::graph_namespace_utils::DEFAULT_USE_NAMESPACED_ID,
        bool requires_id_namespacing = kDefaultRequiresIdNamespacing, std::string logger_name = "Neo4jChunkSubgraphWriter");

    std::pair<long long, long long> upsert_subgraph(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                                    int skip_log_level = LOG_WARNING) override;
    long long patch_chunk_payload(const std::string& chunk_id, const std::string& index_name,
                                  const std::string& element_json, const Value& order) override;
    /// Looks the endpoints that `nodes` do not hold up in the store as an edge write matches
    /// them (by label, or across the writable labels for an untyped endpoint, and id).
    std::vector<size_t> unattached_edges(const std::vector<Node>& nodes, const std::vector<Edge>& edges) override;
    bool requires_id_namespacing() const override { return requires_id_namespacing_; }
    std::string class_name() const override { return "Neo4jChunkSubgraphWriter"; }

    void ensure_schema();
    long long _merge_nodes(const std::vector<Node>& nodes);
    long long _merge_edges(const std::vector<Edge>& edges, int skip_log_level = LOG_WARNING);
    void _ensure_constraint(const std::string& label);
    Value _run_batched(const std::string& query, const std::vector<Value>& rows);

    const std::shared_ptr<Neo4jGraphCapability>& capability() const { return capability_; }
    bool use_namespaced_id() const { return use_namespaced_id_; }
    const LoggerPtr& logger() const { return logger_; }

private:
    std::shared_ptr<Neo4jGraphCapability> capability_;
    bool use_namespaced_id_;
    bool requires_id_namespacing_;
    LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_write
