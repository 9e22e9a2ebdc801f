// Reading chunks back from the regulation graph: the reader contract, the Neo4j reader's Cypher
// and paging, and the factory that picks a reader for a store.
#include <future>

#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/chunk_reader_factory.hpp"
#include "qavo_vodoziv/indexer/graph/regulation/chunk_retrieval/neo4j_chunk_reader.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/utils/graph_namespace_utils.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyjson.hpp"

namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval {

namespace ids = qavo_vodoziv::utils::id_regulation;
namespace gns = qavo_vodoziv::utils::graph_namespace_utils;

// The base reader has no store behind it, so any subclass that does not override get_chunk raises
// NotImplementedError as soon as it is called.
Value BaseChunkReader::get_chunk(const std::string&, const std::string&) {
    throw qavo::support::NotImplementedError("get_chunk must be implemented by subclasses of BaseChunkReader");
}
// Paging on the base reader throws in the same way, before any query is built.
Value BaseChunkReader::get_file_chunks(const std::string&, const std::string&, long long, long long) {
    throw qavo::support::NotImplementedError("get_file_chunks must be implemented by subclasses of BaseChunkReader");
}

namespace {
// Both property names come from the shared id constants, so these read statements and the writer's
// patch statement name the same payload and sort-key properties.
const std::string kJson(ids::CHUNK_ELEMENT_JSON_KEY);
const std::string kOrder(ids::CHUNK_ORDER_KEY);

// Every result row must carry an "element_json" string, which is parsed back into the stored
// element map. A null or non-string value raises TypeError, so the caller never gets a partial
// chunk.
Value decode_payload(const Value& row) {
    const Value& text = row.at("element_json");
    if (!text.is_string()) throw qavo::support::TypeError("the stored chunk payload is not JSON text");
    return qavo::support::pyjson::loads(text.get<std::string>());
}
}  // namespace

// id_match is a WHERE fragment spliced in as it is, so the parameters returned with it must be
// passed alongside. Nodes without a payload are filtered out, and at most one row comes back.
std::string get_chunk_statement(const std::string& id_match) {
    return "\nMATCH (c:Chunk {index_name: $index_name})\nWHERE " + id_match + " AND c." + kJson +
           " IS NOT NULL\nRETURN c." + kJson + " AS element_json\nLIMIT 1\n";
}

// The count uses the same payload filter as the page statement, so total agrees with what paging
// can return.
std::string count_file_chunks_statement() {
    return "\nMATCH (c:Chunk {file_id: $file_id, index_name: $index_name})\nWHERE c." + kJson +
           " IS NOT NULL\nRETURN count(c) AS total\n";
}

std::string page_file_chunks_statement() {
    // Ties on `order` (and chunks without one) are broken by id, so pages never overlap.
    return "\nMATCH (c:Chunk {file_id: $file_id, index_name: $index_name})\nWHERE c." + kJson +
           " IS NOT NULL\nRETURN c." + kJson + " AS element_json\nORDER BY c." + kOrder +
           ", c.id\nSKIP $skip\nLIMIT $limit\n";
}

Neo4jChunkReader::Neo4jChunkReader(std::shared_ptr<Neo4jGraphCapability> capability, bool use_namespaced_id,
                                   std::string logger_name)
    : capability_(std::move(capability)),
      use_namespaced_id_(use_namespaced_id),
      logger_(qavo::platform::qavo_core::LoggerManager().get_logger(logger_name)) {
    // A null capability is rejected at construction, so later calls can dereference capability_
    // without checking it.
    if (!capability_) throw qavo::support::ValueError("Neo4jChunkReader needs a Neo4j capability");
}

Value Neo4jChunkReader::get_chunk(const std::string& chunk_id, const std::string& index_name) {
    // The id match follows use_namespaced_id_, so one reader looks up either the bare or the
    // prefixed form of the chunk id.
    auto [id_match, params] = gns::build_cypher_chunk_id_match(chunk_id, index_name, use_namespaced_id_);
    Value rows;
    try {
        rows = capability_->retrieve(get_chunk_statement(id_match), params);
    } catch (...) {
        log_exception(logger_, "Failed to retrieve chunk (chunk_id=%s, index_name=%s): %s",
                      {chunk_id, index_name, current_error_text()});
        // The error is rethrown after logging, so callers still see the store's error, with the
        // chunk and index added to the log.
        throw;
    }
    // An empty or non-array answer means no chunk with a payload matched. The caller then gets a
    // null Value, not an error.
    if (!rows.is_array() || rows.empty()) return Value();
    return decode_payload(rows[0]);
}

Value Neo4jChunkReader::get_file_chunks(const std::string& file_id, const std::string& index_name, long long page,
                                        long long size) {
    Value file_params = Value::object();
    file_params["file_id"] = file_id;
    file_params["index_name"] = index_name;
    Value count_rows, page_rows;
    try {
        Value page_params = file_params;
        // Pages are zero-based. For example, page 2 with size 10 gives skip 20 and limit 10, which
        // is items 21 to 30 in (order, id) sort.
        page_params["skip"] = page * size;
        page_params["limit"] = size;
        // The lambda captures its own copies of the shared pointer and the parameters, so the
        // background call does not depend on this frame's locals.
        auto cap = capability_;
        // The count runs beside the page; both are separate read-only calls.
        auto count = std::async(std::launch::async, [cap, file_params] {
            return cap->retrieve(count_file_chunks_statement(), file_params);
        });
        std::exception_ptr page_error;
        // A page error is held instead of thrown, so count.get() always runs and joins the
        // background task before any exception leaves.
        try {
            page_rows = capability_->retrieve(page_file_chunks_statement(), page_params, size);
        } catch (...) {
            page_error = std::current_exception();
        }
        count_rows = count.get();
        // A count failure comes out of get() first, and then the held page error is dropped. A
        // page error is rethrown only when the count succeeded.
        if (page_error) std::rethrow_exception(page_error);
    } catch (...) {
        log_exception(logger_, "Failed to retrieve file chunks (file_id=%s, index_name=%s, page=%d, size=%d): %s",
                      {file_id, index_name, page, size, current_error_text()});
        throw;
    }
    // total comes from the count statement's "total" column, not from how many rows this page
    // returned.
    long long total = first_row_count(count_rows, "total");
    Value chunks = Value::array();
    if (page_rows.is_array()) {
        // Rows are decoded in statement order, so chunks keep their (order, id) sort. One
        // malformed payload raises TypeError for the whole page.
        for (const Value& row : page_rows) chunks.push_back(decode_payload(row));
    }
    // A zero size is rejected here, after both queries have already run and just before chunk_page
    // builds the pagination from total and size.
    if (size == 0) throw qavo::support::ValueError("division by zero");
    return indexer::chunk_page(std::move(chunks), page, size, total);
}

ChunkReaderPtr get_chunk_reader(const GraphCapabilityPtr& capability, bool use_namespaced_id) {
    // The cast accepts Neo4jGraphCapability and any class derived from it. A null capability fails
    // the cast and falls through to the error.
    if (auto neo4j = std::dynamic_pointer_cast<Neo4jGraphCapability>(capability)) {
        return std::make_shared<Neo4jChunkReader>(neo4j, use_namespaced_id);
    }
    std::string msg(UNSUPPORTED_BACKEND_MSG);
    // This replaces the 9-character "{backend}" placeholder with the capability's class name, or
    // with "NoneType" when no capability was given.
    msg.replace(msg.find("{backend}"), 9, capability ? capability->class_name() : std::string("NoneType"));
    throw qavo::support::TypeError(msg);
}

}  // namespace qavo_vodoziv::indexer::graph::regulation::chunk_retrieval
