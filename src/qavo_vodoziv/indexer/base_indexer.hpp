// The indexer contract: nine chunk operations answering result maps.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qavo_vodoziv/keywords/stage_keywords.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::indexer {

using qavo::support::Kwargs;
using qavo::support::Value;

/// Base of every indexer. Write, update and delete operations answer the status map
/// ("success", "error_message", then "total" or "chunk_id"); `get_file_chunks` answers
/// "chunks" and "pagination"; `get_chunk` answers an element map or null.
class BaseIndexer {
public:
    virtual ~BaseIndexer() = default;
    virtual Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) = 0;
    virtual Value get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kwargs) = 0;
    virtual Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) = 0;
    virtual Value index_chunks(const Value& elements, const Kwargs& kwargs) = 0;
    virtual Value index_chunk(const Value& element, const Kwargs& kwargs) = 0;
    virtual Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) = 0;
    virtual Value update_chunk(const Value& element, const Kwargs& kwargs) = 0;
    virtual Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                        const Value& metadata, const Kwargs& kwargs) = 0;
    virtual Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) = 0;
    virtual std::string class_name() const = 0;
    /// The keywords an operation reads, against which a caller's keywords are checked: those the
    /// table declares for this class, or every name for a class it does not hold.
    virtual keywords::KeywordSpec keywords(std::string_view operation) const {
        return keywords::declared_keywords(class_name(), operation);
    }
};

using BaseIndexerPtr = std::shared_ptr<BaseIndexer>;

}  // namespace qavo_vodoziv::indexer
