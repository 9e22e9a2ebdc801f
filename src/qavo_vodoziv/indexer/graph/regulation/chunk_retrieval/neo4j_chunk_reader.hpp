// Reads chunks back from Neo4j through the read-only path: one chunk by id, or a file's
// page (count and page fetched concurrently) in file order.
#pragma once

#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/base_chunk_reader.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval {

std::string get_chunk_statement(const std::string& id_match);
std::string count_file_chunks_statement();
std::string page_file_chunks_statement();

class Neo4jChunkReader : public BaseChunkReader {
public:
    explicit Neo4jChunkReader(std::shared_ptr<Neo4jGraphCapability> capability,
        bool use_namespaced_id = qavo_vodoziv::utils::graph_namespace_utils::DEFAULT_USE_NAMESPACED_ID,
                              std::string logger_name = "Neo4jChunkReader");
    Value get_chunk(const std::string& chunk_id, const std::string& index_name) override;
    Value get_file_chunks(const std::string& file_id, const std::string& index_name, long long page,
                          long long size) override;
    std::string class_name() const override { return "Neo4jChunkReader"; }

    const std::shared_ptr<Neo4jGraphCapability>& capability() const { return capability_; }
    bool use_namespaced_id() const { return use_namespaced_id_; }

private:
    std::shared_ptr<Neo4jGraphCapability> capability_;
    bool use_namespaced_id_;
    LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval
