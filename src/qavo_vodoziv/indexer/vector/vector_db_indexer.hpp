// Indexer of chunks with embeddings into a search store's vector capability.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/data_store.hpp"
#include "qavo_vodoziv/indexer/base_indexer.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/indexer/utils/lru_cache.hpp"
#include "qavo_vodoziv/indexer/utils/search_store_indexer.hpp"
#include "qavo_vodoziv/indexer/utils/utils.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::indexer::vector {

using qavo::platform::qavo_core::Chunk;
using qavo::platform::qavo_datastore::DataStorePtr;
using qavo::platform::qavo_datastore::Filter;
using qavo::platform::qavo_datastore::VectorCapability;
using qavo::platform::qavo_inference::Vector;

inline const std::string EM_INVOKER_KWARGS_KEY = "em_invoker_kwargs";

/// The (record, vector) pairs of one store write.
using WritePayload = std::vector<std::pair<Chunk, Vector>>;

/// Writes chunk element maps with their embeddings into the vector capability of the store
/// that `em_invoker_kwargs`, `db_engine` and `db_config` name. Errors after the store lookup
/// are answered as result maps ("success" false and the error's text).
class VectorDBIndexer : public SearchStoreIndexer {
public:
    explicit VectorDBIndexer(DataStoreMap data_store_map = {}, std::optional<long long> cache_size = DEFAULT_CACHE_SIZE,
                             ExceptionTypes retryable_exceptions = {});

    /// Replaces the chunks of one file. Every chunk is checked, converted and embedded before
    /// anything is deleted; a chunk whose `file_id` is not `file_id` fails the call with
    /// nothing changed. In a store that groups writes (SQLite) the delete and the writes are
    /// one transaction: a failure leaves the file's chunks as they were, "total" 0; elsewhere
    /// "total" counts the records actually written, also on failure.
    Value index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) override;
    /// Deletes a file's chunks, repeating the delete while the store reports version
    /// conflicts (`max_retries` more times, default 3) and failing when some remain.
    Value delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) override;
    Value index_chunks(const Value& elements, const Kwargs& kwargs) override;
    Value get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kwargs) override;
    Value index_chunk(const Value& element, const Kwargs& kwargs) override;
    Value get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override;
    /// Embeds the new text, then overwrites the stored record by its id.
    Value update_chunk(const Value& element, const Kwargs& kwargs) override;
    Value update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Value& metadata,
                                const Kwargs& kwargs) override;
    /// Fails (nothing repeated) when the store skipped the chunk for a version conflict.
    Value delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) override;
    std::string class_name() const override { return "VectorDBIndexer"; }

    virtual void _validate_index_params(long long batch_size, long long max_retries) const;
    DataStorePtr _get_or_create_datastore_instance(const Value& em_invoker_kwargs, const Value& db_engine,
                                                   const Value& db_config);
    virtual DataStorePtr _create_datastore_instance_cached(const indexer::utils::Hashable& em_invoker_kwargs_hashable,
                                                           const indexer::utils::Hashable& db_config_hashable,
                                                           const std::string& db_engine);
    virtual std::vector<std::vector<Chunk>> _split_into_batches(std::vector<Chunk> full_list, long long batch_size) const;
    /// Writes every batch; `written` grows by the records of each batch the store accepted.
    long long _process_batches(const std::vector<std::vector<Chunk>>& batches, VectorCapability& vector_capability,
                               long long max_retries, long long& written) const;
    long long _write_chunks_with_retry(const std::vector<Chunk>& chunks, VectorCapability& vector_capability,
                                       long long max_retries, const std::string& label) const;
    /// Writes a payload built beforehand, with the same retry rules.
    long long _write_payload_with_retry(const WritePayload& payload, size_t chunk_count,
                                        VectorCapability& vector_capability, long long max_retries,
                                        const std::string& label) const;
    /// The extension point: the pairs to write for one group of chunks (default: each chunk
    /// with the embedding of its content). An empty answer skips the group.
    virtual WritePayload _build_write_payload(const std::vector<Chunk>& chunks, VectorCapability& vector_capability) const;
    std::vector<Vector> _embed_inputs(VectorCapability& vector_capability, const std::vector<std::string>& inputs) const;
    Value _vector_delete_by_filter(VectorCapability& vector_capability, const Filter& filters) const;

private:
    DataStorePtr open_store(const StoreCall& call) override;
};

}  // namespace qavo_vodoziv::indexer::vector
