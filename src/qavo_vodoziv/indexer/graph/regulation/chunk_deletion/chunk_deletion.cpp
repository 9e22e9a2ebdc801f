// Deleting what a chunk or a file owns in the regulation graph: the deleter contract, the Neo4j
// deleter's Cypher, and the factory that picks a deleter for a store.
#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/chunk_deleter_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_deletion/neo4j_chunk_subgraph_deleter.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_deletion {

namespace ids = qavo_vodoziv::utils::id_regulation;
namespace gns = qavo_vodoziv::utils::graph_namespace_utils;

DeletionCounts BaseChunkSubgraphDeleter::delete_chunk_subgraph(const std::string&, const std::string&) {
    throw qavo::support::NotImplementedError(
        "delete_chunk_subgraph must be implemented by subclasses of BaseChunkSubgraphDeleter");
}
DeletionCounts BaseChunkSubgraphDeleter::delete_chunks_subgraph(const std::vector<std::string>&, const std::string&) {
    throw qavo::support::NotImplementedError(
        "delete_chunks_subgraph must be implemented by subclasses of BaseChunkSubgraphDeleter");
}
DeletionCounts BaseChunkSubgraphDeleter::delete_file_subgraph(const std::string&, const std::string&) {
    throw qavo::support::NotImplementedError(
        "delete_file_subgraph must be implemented by subclasses of BaseChunkSubgraphDeleter");
}
bool BaseChunkSubgraphDeleter::check_chunk_exists(const std::string&, const std::string&) {
    throw qavo::support::NotImplementedError(
        "check_chunk_exists must be implemented by subclasses of BaseChunkSubgraphDeleter");
}

std::string owned_relationship_pattern() {
    // Sorted as the set holds them; every owned relationship carries `chunk_id`, and only they do.
    std::string out;
    for (ids::RelationType t : ids::OWNED_RELATION_TYPES) {
        if (!out.empty()) out += "|";
        out += qavo::platform::qavo_datastore::escape_cypher_identifier(std::string(ids::enum_value(t)));
    }
    return out;
}

namespace {

/// How one kind of delete names what it removes. Each condition is a Cypher boolean over one
/// variable: `c` a Chunk node of the index being deleted, `other` any Chunk node.
struct DeleteScope {
    std::string prologue;        // statements before the steps (the file delete collects its chunk ids)
    std::string owned_import;    // the prologue's variable the owned-relationship step reads, or empty
    std::string chunk_match;     // MATCH pattern of the deleted Chunk nodes, bound to `c`
    std::string chunk_where;     // further condition on `c`, or empty
    std::string other_in_index;  // `other`, a Chunk node of the index, is not deleted here
    std::string other_deleted;   // `other`, a Chunk node of any index, is deleted here (null reads false)
    std::string owned;           // an owned relationship `r` belongs to the deleted chunks
};

/// The delete as one statement, in four steps: the deleted chunks' owned relationships, noting
/// their endpoints; those endpoints that are left with no owner (no other Chunk node mentions
/// them and no owned relationship touches them: an Article kept for the chunks that cite it,
/// once the last of them goes); the content only the deleted chunks mention and no owned
/// relationship of another chunk touches (so the Article other chunks cite stays, with their
/// citations); and the Chunk nodes.
std::string delete_statement(const DeleteScope& s) {
    const std::string owned = owned_relationship_pattern();
    const std::string import = s.owned_import.empty() ? "" : "WITH " + s.owned_import + "\n";
    const std::string where = s.chunk_where.empty() ? "" : "WHERE " + s.chunk_where + "\n";
    return s.prologue +
           "CALL {\n" + import +
           "MATCH (a)-[r:" + owned + "]->(b)\n"
           "WHERE " + s.owned + "\n"
           "DELETE r\n"
           "RETURN count(*) AS edges_deleted, collect(DISTINCT a) + collect(DISTINCT b) AS loose\n"
           "}\n"
           "CALL {\n"
           "WITH loose\n"
           "UNWIND loose AS e\n"
           "WITH DISTINCT e\n"
           "WHERE NOT e:Chunk\n"
           "AND NOT EXISTS {\n"
           "MATCH (other:Chunk)-[:MENTIONS]->(e)\n"
           "WHERE NOT coalesce(" + s.other_deleted + ", false)\n"
           "}\n"
           "AND NOT EXISTS { MATCH (e)-[:" + owned + "]-() }\n"
           "DETACH DELETE e\n"
           "RETURN count(*) AS loose_deleted\n"
           "}\n"
           "CALL {\n"
           "MATCH " + s.chunk_match + "-[:MENTIONS]->(e)\n" +
           (s.chunk_where.empty() ? "WHERE " : "WHERE " + s.chunk_where + "\nAND ") + "NOT EXISTS {\n"
           "MATCH (other:Chunk {index_name: $index_name})-[:MENTIONS]->(e)\n"
           "WHERE " + s.other_in_index + "\n"
           "}\n"
           "AND NOT EXISTS { MATCH (e)-[:" + owned + "]-() }\n"
           "WITH DISTINCT e\n"
           "DETACH DELETE e\n"
           "RETURN count(*) AS content_deleted\n"
           "}\n"
           "CALL {\n"
           "MATCH " + s.chunk_match + "\n" + where +
           "DETACH DELETE c\n"
           "RETURN count(*) AS chunks_deleted\n"
           "}\n"
           "RETURN loose_deleted + content_deleted AS nodes_deleted, edges_deleted, chunks_deleted\n";
}

}  // namespace

std::string delete_chunk_statement(const std::string& id_match, bool use_namespaced_id) {
    // Another owner is a Chunk node that is neither form of this chunk's id: a chunk stored
    // under both its raw and its namespaced id must not protect its own content.
    const std::string ids = use_namespaced_id ? "other.id IN [$chunk_id, $namespaced_chunk_id]" : "other.id = $chunk_id";
    DeleteScope s;
    s.prologue = "\n";
    s.chunk_match = "(c:Chunk {index_name: $index_name})";
    s.chunk_where = id_match;
    s.other_in_index = "NOT " + ids;
    s.other_deleted = "other.index_name = $index_name AND " + ids;
    s.owned = "r.chunk_id = $chunk_id AND r.index_name = $index_name";
    return delete_statement(s);
}

std::string delete_chunks_statement() {
    DeleteScope s;
    s.prologue = "\n";
    s.chunk_match = "(c:Chunk {index_name: $index_name})";
    s.chunk_where = "c.id IN $all_chunk_ids";
    s.other_in_index = "NOT other.id IN $all_chunk_ids";
    s.other_deleted = "other.index_name = $index_name AND other.id IN $all_chunk_ids";
    s.owned = "r.chunk_id IN $chunk_ids AND r.index_name = $index_name";
    return delete_statement(s);
}

std::string delete_file_statement() {
    // A Chunk node without `file_id` is another owner too: its comparison is not true, so it
    // is tested with IS NULL.
    DeleteScope s;
    s.prologue = "\nMATCH (c:Chunk {index_name: $index_name, file_id: $file_id})\n"
                 "WITH collect(DISTINCT coalesce(c.chunk_id, c.id)) AS file_chunk_ids\n";
    s.owned_import = "file_chunk_ids";
    s.chunk_match = "(c:Chunk {index_name: $index_name, file_id: $file_id})";
    s.other_in_index = "other.file_id IS NULL OR other.file_id <> $file_id";
    s.other_deleted = "other.index_name = $index_name AND other.file_id = $file_id";
    s.owned = "r.chunk_id IN file_chunk_ids AND r.index_name = $index_name";
    return delete_statement(s);
}

std::string check_chunk_exists_statement(const std::string& id_match) {
    return "\nMATCH (c:Chunk {index_name: $index_name})\nWHERE " + id_match + "\nRETURN count(c) > 0 AS exists\n";
}

Neo4jChunkSubgraphDeleter::Neo4jChunkSubgraphDeleter(std::shared_ptr<Neo4jGraphCapability> capability,
                                                     bool use_namespaced_id, std::string logger_name)
    : capability_(std::move(capability)),
      use_namespaced_id_(use_namespaced_id),
      logger_(qavo::platform::qavo_core::LoggerManager().get_logger(logger_name)) {
    if (!capability_) throw qavo::support::ValueError("Neo4jChunkSubgraphDeleter needs a Neo4j capability");
}

DeletionCounts Neo4jChunkSubgraphDeleter::_extract_counts(const Value& rows) {
    return {first_row_count(rows, "nodes_deleted"), first_row_count(rows, "edges_deleted"),
            first_row_count(rows, "chunks_deleted")};
}

DeletionCounts Neo4jChunkSubgraphDeleter::delete_chunk_subgraph(const std::string& chunk_id,
                                                                const std::string& index_name) {
    auto [id_match, params] = gns::build_cypher_chunk_id_match(chunk_id, index_name, use_namespaced_id_);
    std::string statement = delete_chunk_statement(id_match, use_namespaced_id_);
    Value rows;
    try {
        rows = capability_->query(statement, params);
    } catch (...) {
        log_exception(logger_, "Failed to delete chunk subgraph (chunk_id=%s, index_name=%s): %s",
                      {chunk_id, index_name, current_error_text()});
        throw;
    }
    return _extract_counts(rows);
}

DeletionCounts Neo4jChunkSubgraphDeleter::delete_chunks_subgraph(const std::vector<std::string>& chunk_ids,
                                                                 const std::string& index_name) {
    long long nodes = 0, edges = 0, chunks = 0;
    if (chunk_ids.empty()) return {0, 0, 0};
    const std::string statement = delete_chunks_statement();
    for (size_t offset = 0; offset < chunk_ids.size(); offset += BATCH_SIZE) {
        size_t end = std::min(chunk_ids.size(), offset + BATCH_SIZE);
        Value slice = Value::array();
        for (size_t i = offset; i < end; ++i) slice.push_back(chunk_ids[i]);
        Value all = slice;
        if (use_namespaced_id_) {
            for (size_t i = offset; i < end; ++i) all.push_back(gns::build_namespaced_id(chunk_ids[i], index_name));
        }
        Value params = Value::object();
        params["chunk_ids"] = slice;
        params["all_chunk_ids"] = all;
        params["index_name"] = index_name;
        Value rows;
        try {
            rows = capability_->query(statement, params);
        } catch (...) {
            log_exception(logger_, "Failed to delete %d chunk subgraphs in batch (index_name=%s): %s",
                          {static_cast<long long>(end - offset), index_name, current_error_text()});
            throw;
        }
        auto [n, e, c] = _extract_counts(rows);
        nodes += n;
        edges += e;
        chunks += c;
    }
    return {nodes, edges, chunks};
}

DeletionCounts Neo4jChunkSubgraphDeleter::delete_file_subgraph(const std::string& file_id,
                                                               const std::string& index_name) {
    Value params = Value::object();
    params["file_id"] = file_id;
    params["index_name"] = index_name;
    Value rows;
    try {
        rows = capability_->query(delete_file_statement(), params);
    } catch (...) {
        log_exception(logger_, "Failed to delete file subgraph (file_id=%s, index_name=%s): %s",
                      {file_id, index_name, current_error_text()});
        throw;
    }
    return _extract_counts(rows);
}

bool Neo4jChunkSubgraphDeleter::check_chunk_exists(const std::string& chunk_id, const std::string& index_name) {
    auto [id_match, params] = gns::build_cypher_chunk_id_match(chunk_id, index_name, use_namespaced_id_);
    Value rows;
    try {
        rows = capability_->query(check_chunk_exists_statement(id_match), params);
    } catch (...) {
        log_exception(logger_, "Failed to check chunk existence (chunk_id=%s, index_name=%s): %s",
                      {chunk_id, index_name, current_error_text()});
        throw;
    }
    return first_row_count(rows, "exists") != 0;
}

ChunkDeleterPtr get_chunk_deleter(const GraphCapabilityPtr& capability, bool use_namespaced_id) {
    if (auto neo4j = std::dynamic_pointer_cast<Neo4jGraphCapability>(capability)) {
        return std::make_shared<Neo4jChunkSubgraphDeleter>(neo4j, use_namespaced_id);
    }
    std::string msg(UNSUPPORTED_BACKEND_MSG);
    msg.replace(msg.find("{backend}"), 9, capability ? capability->class_name() : std::string("NoneType"));
    throw qavo::support::TypeError(msg);
}

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_deletion
