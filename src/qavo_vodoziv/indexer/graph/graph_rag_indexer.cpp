// The graph-RAG indexer contract and the answers its implementations share.
#include "qavo_vodoziv/indexer/graph/graph_rag_indexer.hpp"

#include "support/errors.hpp"

namespace qavo_vodoziv::indexer::graph {

void BaseGraphRAGIndexer::resolve_entities() { throw qavo::support::NotImplementedError(""); }

void raise_not_implemented(std::string_view operation, std::string_view class_name) {
    throw qavo::support::NotImplementedError(std::string(operation) + "() is not yet implemented for " +
                                             std::string(class_name) + ".");
}

Value bulk_failure(const std::string& error_message) {
    Value v = Value::object();
    v["success"] = false;
    v["error_message"] = error_message;
    v["total"] = 0;
    return v;
}

Value bulk_success(long long total) {
    Value v = Value::object();
    v["success"] = true;
    v["error_message"] = "";
    v["total"] = total;
    return v;
}

Value deletion_status(bool success, const std::string& error_message) {
    Value v = Value::object();
    v["success"] = success;
    v["error_message"] = error_message;
    return v;
}

}  // namespace qavo_vodoziv::indexer::graph
