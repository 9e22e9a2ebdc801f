// Indexer of chunks into a search store's full-text capability.
#pragma once

#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/data_store.hpp"
#include "qavo_vodoziv/indexer/base_indexer.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/indexer/utils/lru_cache.hpp"
#include "qavo_vodoziv/indexer/utils/search_store_indexer.hpp"
#include "qavo_vodoziv/indexer/utils/utils.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::indexer::fulltext {

using qavo::platform::qavo_core::Chunk;
using qavo::platform::qavo_datastore::DataStorePtr;
using qavo::platform::qavo_datastore::Filter;
using qavo::platform::qavo_datastore::FulltextCapability;

/// Writes chunk element maps into the full-text capability of the store that the keyword
/// arguments `db_engine` and `db_config` name, and reads, updates and deletes them there.
/// Stores are built once per distinct setting and kept in a least-recently-used cache of
/// `cache_size` entries (no limit when absent; 0 or less keeps none).
class FulltextDBIndexer : public SearchStoreIndexer {
public:
    explicit FulltextDBIndexer(DataStoreMap data_store_map = {},
                               std::optional<long long> cache_size = DEFAULT_CACHE_SIZE,
                               ExceptionTypes retryable_exceptions = {});

    /// Replaces the chunks of one file. Every chunk is checked and converted before anything
    /// is deleted: a chunk without a `chunk_id` raises, and a chunk whose `file_id` is not
    /// `file_id` answers the failure map with nothing changed. In a store that groups writes
    /// (SQLite) the delete and the writes are one transaction: a failure leaves the file's
    /// chunks as they were.
    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) override;

    /// Writes one part of a file's chunks (chunk records, in order). The records are left in
    /// `part` once written, the caller's to release where it likes.
    using ChunkPartWriter = std::function<void(std::vector<Chunk>& part)>;
    /// `index_file_chunks` for a file whose chunks are made while they are written, too many to
    /// hold at once: the file's stored chunks are deleted, then `produce` is called with a
    /// writer that checks and writes each part it is given (batched and retried as
    /// `index_file_chunks` does). Errors of `produce` and of the writes end the call. Where the
    /// store offers transactions, the delete and every part are one transaction, so the file is
    /// stored whole or left as it was.
    Value index_file_chunk_parts(const std::string& file_id, const Kwargs& kwargs,
                                 const std::function<void(const ChunkPartWriter& write)>& produce);
    Value get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kwargs) override;
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) override;
    Value index_chunks(const Value& elements, const Kwargs& kwargs) override;
    Value index_chunk(const Value& element, const Kwargs& kwargs) override;
    Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override;
    /// Overwrites the stored record by its id (never deletes it first, so a failed write
    /// leaves the old record in place).
    Value update_chunk(const Value& element, const Kwargs& kwargs) override;
    Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Value& metadata,
                                const Kwargs& kwargs) override;
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override;
    std::string class_name() const override { return "FulltextDBIndexer"; }

    virtual void _validate_index_params(long long batch_size, long long max_retries) const;
    virtual void _validate_chunk_metadata(const model::Element& element) const;
    Value _delete_by_filter(const DataStorePtr& datastore_instance, const Filter& filters) const;
    DataStorePtr _get_or_create_datastore_instance(const Value& db_engine, const Value& db_config);
    virtual DataStorePtr _create_datastore_instance_cached(const utils::Hashable& db_config_hashable,
                                                           const std::string& db_engine);
    virtual std::vector<std::vector<Chunk>> _split_into_batches(std::vector<Chunk> full_list, long long batch_size) const;
    void _process_batches(const std::vector<std::vector<Chunk>>& batches, FulltextCapability& fulltext,
                          long long max_retries) const;

private:
    DataStorePtr open_store(const StoreCall& call) override;
};

}  // namespace qavo_vodoziv::indexer::fulltext
