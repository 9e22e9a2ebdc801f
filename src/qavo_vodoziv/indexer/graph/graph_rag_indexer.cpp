// The graph-RAG indexer contract and the answers its implementations share.
#include "qavo_vodoziv/indexer/graph/graph_rag_indexer.hpp"

#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::indexer::graph {

// Only a qualified call can reach this body, because the method is pure virtual. It raises
// NotImplementedError with an empty message. RefusingGraphRAGIndexer overrides it with an empty
// body, so its subclasses resolve nothing and raise nothing.
void BaseGraphRAGIndexer::resolve_entities() { throw qavo::support::NotImplementedError(""); }

void raise_not_implemented(std::string_view operation, std::string_view class_name) {
    // The message is built from both arguments. For example, ("get_chunk",
    // "LightRAGGraphRAGIndexer") gives "get_chunk() is not yet implemented for
    // LightRAGGraphRAGIndexer.".
    throw qavo::support::NotImplementedError(std::string(operation) + "() is not yet implemented for " +
                                             std::string(class_name) + ".");
}

Value RefusingGraphRAGIndexer::index_file_chunks(const Value&, const std::string&, const Kwargs&) {
    // class_name() is virtual, so the message names the most-derived class. No return statement is
    // needed because raise_not_implemented is [[noreturn]].
    raise_not_implemented("index_file_chunks", class_name());
}
Value RefusingGraphRAGIndexer::get_file_chunks(const std::string&, int, int, const Kwargs&) {
    raise_not_implemented("get_file_chunks", class_name());
}
Value RefusingGraphRAGIndexer::delete_file_chunks(const std::string&, const Kwargs&) {
    raise_not_implemented("delete_file_chunks", class_name());
}
Value RefusingGraphRAGIndexer::index_chunks(const Value&, const Kwargs&) {
    raise_not_implemented("index_chunks", class_name());
}
Value RefusingGraphRAGIndexer::index_chunk(const Value&, const Kwargs&) {
    raise_not_implemented("index_chunk", class_name());
}
Value RefusingGraphRAGIndexer::get_chunk(const std::string&, const std::string&, const Kwargs&) {
    raise_not_implemented("get_chunk", class_name());
}
Value RefusingGraphRAGIndexer::update_chunk(const Value&, const Kwargs&) {
    raise_not_implemented("update_chunk", class_name());
}
Value RefusingGraphRAGIndexer::update_chunk_metadata(const std::string&, const std::string&, const Value&,
                                                     const Kwargs&) {
    raise_not_implemented("update_chunk_metadata", class_name());
}
Value RefusingGraphRAGIndexer::delete_chunk(const std::string&, const std::string&, const Kwargs&) {
    raise_not_implemented("delete_chunk", class_name());
}

// Only exceptions derived from std::exception become a failure answer; any other kind propagates
// to the caller.
Value answer_deletion(const std::function<void()>& deletion) {
    try {
        deletion();
        return deletion_status(true);
    } catch (const std::exception& e) {
        return deletion_status(false, error_text(e));
    }
}

// The total is always 0 here, whatever was written before the failure.
Value bulk_failure(const std::string& error_message) { return with_total(status_map(false, error_message), 0); }

// A success answer carries an empty error message.
Value bulk_success(long long total) { return with_total(status_map(true, ""), total); }

// Unlike the bulk answers, a deletion status has no "total" key.
Value deletion_status(bool success, const std::string& error_message) { return status_map(success, error_message); }

}  // namespace qavo_vodoziv::indexer::graph
