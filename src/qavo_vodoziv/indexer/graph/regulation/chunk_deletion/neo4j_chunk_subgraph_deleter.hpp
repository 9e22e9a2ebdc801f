// Deletes chunk subgraphs from Neo4j, each operation one statement (a batch one per 1000 ids).
#pragma once

#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/base_chunk_subgraph_deleter.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_deletion {

inline constexpr size_t BATCH_SIZE = 1000;

/// The owned relationship types as a Cypher type disjunction ("CITES|...").
std::string owned_relationship_pattern();
/// The statements, as sent (the predicate spliced in where a chunk is matched by id).
std::string delete_chunk_statement(const std::string& id_match, bool use_namespaced_id);
std::string delete_chunks_statement();
std::string delete_file_statement();
std::string check_chunk_exists_statement(const std::string& id_match);

class Neo4jChunkSubgraphDeleter : public BaseChunkSubgraphDeleter {
public:
    explicit Neo4jChunkSubgraphDeleter(std::shared_ptr<Neo4jGraphCapability> capability,
        bool use_namespaced_id = qavo_vodoziv::utils::graph_namespace_utils::DEFAULT_USE_NAMESPACED_ID,
                                       std::string logger_name = "Neo4jChunkSubgraphDeleter");

    DeletionCounts delete_chunk_subgraph(const std::string& chunk_id, const std::string& index_name) override;
    DeletionCounts delete_chunks_subgraph(const std::vector<std::string>& chunk_ids,
                                          const std::string& index_name) override;
    DeletionCounts delete_file_subgraph(const std::string& file_id, const std::string& index_name) override;
    bool check_chunk_exists(const std::string& chunk_id, const std::string& index_name) override;
    std::string class_name() const override { return "Neo4jChunkSubgraphDeleter"; }

    static DeletionCounts _extract_counts(const Value& rows);

    const std::shared_ptr<Neo4jGraphCapability>& capability() const { return capability_; }
    bool use_namespaced_id() const { return use_namespaced_id_; }

private:
    std::shared_ptr<Neo4jGraphCapability> capability_;
    bool use_namespaced_id_;
    LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_deletion
