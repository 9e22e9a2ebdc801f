// The graph-RAG indexer contract: the indexer contract plus entity resolution.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qavo_vodoziv/indexer/base_indexer.hpp"

namespace qavo_vodoziv::indexer::graph {

/// Base of the indexers that write chunks into a knowledge-graph retrieval store whose own
/// machinery extracts entities and relations from the chunk texts.
class BaseGraphRAGIndexer : public BaseIndexer {
public:
    /// Resolve entities in the graph. The contract's own body raises NotImplementedError("").
    virtual void resolve_entities() = 0;
};

/// NotImplementedError "<operation>() is not yet implemented for <class>." for an operation
/// the back end does not offer.
[[noreturn]] void raise_not_implemented(std::string_view operation, std::string_view class_name);

/// A graph-RAG indexer whose chunk operations all refuse, raising before they read an argument,
/// until an implementation overrides the ones its back end offers.
class RefusingGraphRAGIndexer : public BaseGraphRAGIndexer {
public:
    Value index_file_chunks(const Value&, const std::string&, const Kwargs&) override;
    Value get_file_chunks(const std::string&, int, int, const Kwargs&) override;
    Value delete_file_chunks(const std::string&, const Kwargs&) override;
    Value index_chunks(const Value&, const Kwargs&) override;
    Value index_chunk(const Value&, const Kwargs&) override;
    Value get_chunk(const std::string&, const std::string&, const Kwargs&) override;
    Value update_chunk(const Value&, const Kwargs&) override;
    Value update_chunk_metadata(const std::string&, const std::string&, const Value&, const Kwargs&) override;
    Value delete_chunk(const std::string&, const std::string&, const Kwargs&) override;
    void resolve_entities() override {}
};

/// Runs a deletion and answers it: success, or failure with the error's text.
Value answer_deletion(const std::function<void()>& deletion);

/// {"success": false, "error_message": text, "total": 0}.
Value bulk_failure(const std::string& error_message);
/// {"success": true, "error_message": "", "total": total}.
Value bulk_success(long long total);
/// {"success": success, "error_message": text}.
Value deletion_status(bool success, const std::string& error_message = "");

}  // namespace qavo_vodoziv::indexer::graph
