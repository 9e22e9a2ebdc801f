// The regulation graph indexer: writes the knowledge-graph payload that the graph data
// generator put into each chunk's metadata ("nodes", "edges") into a graph store under one
// index namespace, keeps each chunk's element on its Chunk node so that it can be read back,
// and replaces or deletes what a chunk or a file owns.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/indexer/base_indexer.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/base_chunk_subgraph_deleter.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/base_chunk_reader.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_write/base_chunk_subgraph_writer.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"

namespace qavo_vodoziv::indexer::graph::regulation {

inline constexpr long long MAX_LOGGED_MISMATCHED_CHUNK_IDS = 10;
inline constexpr std::string_view CHUNK_NOT_FOUND_MSG = "Chunk not found for chunk_id '{chunk_id}' and file_id '{file_id}'";
inline constexpr std::string_view LEGACY_CHUNK_MSG =
    "Chunk '{chunk_id}' (file_id '{file_id}') exists but has no retrievable payload; it was indexed before chunk "
    "retrieval was supported. Re-index it or replace it via update_chunk to upgrade it.";
inline constexpr std::string_view GRAPH_METADATA_MISSING_MSG =
    "Chunk is missing 'nodes' or 'edges' metadata. Ensure IDRegulationGraphDataGenerator ran before indexing. "
    "chunk_id=";

/// Every insert validates the chunks, stamps their nodes and edges in memory, and then
/// deletes the scope it replaces and writes the new subgraph; on a Neo4j store the delete
/// and the write run in one transaction, so a failed write leaves the old subgraph in place.
class GraphIndexer : public BaseIndexer {
public:
    /// ValueError for an index name that is empty or blank. Touches no store.
    GraphIndexer(GraphCapabilityPtr graph_capability, std::string index_name,
        bool use_namespaced_id = qavo_vodoziv::utils::graph_namespace_utils::DEFAULT_USE_NAMESPACED_ID,
                 std::optional<bool> requires_id_namespacing = std::nullopt);

    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) override;
    Value get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kwargs) override;
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) override;
    Value index_chunks(const Value& elements, const Kwargs& kwargs) override;
    Value index_chunk(const Value& element, const Kwargs& kwargs) override;
    Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override;
    Value update_chunk(const Value& element, const Kwargs& kwargs) override;
    /// A patch holding "nodes" or "edges" rebuilds the chunk's graph from the stored metadata
    /// with the patch laid over it; any other patch rewrites only the stored payload.
    Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Value& metadata,
                                const Kwargs& kwargs) override;
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override;
    std::string class_name() const override { return "GraphIndexer"; }

    // Steps of the operations that tests and benchmarks also run on their own.
    /// The write strategy of the store, resolved on first use and kept.
    chunk_write::ChunkWriterPtr _get_chunk_writer();
    /// Validates one chunk, puts its payload on its Chunk node and answers its metadata map.
    Value& _validate_and_parse(Value& element);
    /// The chunk's nodes and edges, stamped with its ids (and the index namespace where the
    /// store needs it) and ready to write.
    std::vector<Node> _stamp_nodes(const Value& meta);
    std::vector<Edge> _stamp_edges(const Value& meta);
    /// Deletes what the chunks own before they are written again; raises on failure.
    void _delete_existing_subgraphs(const std::vector<std::string>& chunk_ids);

    const GraphCapabilityPtr& graph_capability() const { return graph_capability_; }
    const std::string& index_name() const { return index_name_; }
    bool use_namespaced_id() const { return use_namespaced_id_; }
    std::optional<bool> requires_id_namespacing_override() const { return requires_id_namespacing_; }
    const LoggerPtr& logger() const { return logger_; }

protected:
    void set_logger_name(const std::string& name);

private:
    // The pieces the operations share.
    chunk_deletion::ChunkDeleterPtr _get_chunk_deleter();
    chunk_retrieval::ChunkReaderPtr _get_chunk_reader();
    static void _validate_chunk(const Value& chunk);
    static Value& _parse_graph_metadata(Value& chunk);
    static void _augment_chunk_node(const Value& element, Value& meta);
    static Value _resolve_chunk_order(const Value& meta);
    std::optional<std::string> _id_namespace_prefix();
    static Node _dict_to_node(const Value& node_dict);
    static Edge _dict_to_edge(const Value& edge_dict);
    Value _build_index_error(const std::string& error, long long element_count);
    static Value _build_zero_write_counts();
    void _delete_via_file_id(const std::string& file_id);
    Value _write_subgraph(const std::vector<Node>& nodes, const std::vector<Edge>& edges, int skip_log_level);
    Value _patch_chunk_payload(const std::string& chunk_id, const std::string& file_id, const Value& metadata);

    using DeleteStep = std::function<void(const std::vector<const Value*>&)>;
    /// `update_chunk`; given the stored metadata (a graph patch), it also refuses a rebuild that
    /// would drop an edge the stored graph holds attached, or a new one it cannot attach.
    Value replace_chunk(const Value& element, const Value* stored_metadata);
    Value _delete_then_upsert(const Value& elements, const DeleteStep& delete_fn);
    /// Runs `fn` in one store transaction where the store has them (Neo4j).
    template <class Fn>
    auto in_transaction(Fn&& fn) -> decltype(fn());

    GraphCapabilityPtr graph_capability_;
    std::string index_name_;
    bool use_namespaced_id_;
    std::optional<bool> requires_id_namespacing_;
    LoggerPtr logger_;
    chunk_deletion::ChunkDeleterPtr chunk_deleter_;
    chunk_write::ChunkWriterPtr chunk_writer_;
    chunk_retrieval::ChunkReaderPtr chunk_reader_;
};

}  // namespace qavo_vodoziv::indexer::graph::regulation
