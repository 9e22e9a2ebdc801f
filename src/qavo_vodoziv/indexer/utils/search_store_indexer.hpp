// The part the full-text and vector indexers share: the engine table, the error types their
// writes retry, the cache of stores, the logger, and the opening of a call's store.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/data_store.hpp"
#include "qavo_vodoziv/indexer/base_indexer.hpp"
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"
#include "qavo_vodoziv/indexer/utils/lru_cache.hpp"

namespace qavo_vodoziv::indexer {

/// An indexer into a search store that a call's `db_engine` and `db_config` name (with
/// `em_invoker_kwargs` for embeddings). Stores are built once per distinct setting and kept in
/// a least-recently-used cache of `cache_size` entries (no limit when absent; 0 or less keeps
/// none).
class SearchStoreIndexer : public BaseIndexer {
public:
    virtual void _validate_index_params(long long batch_size, long long max_retries) const = 0;

    const qavo::platform::qavo_core::LoggerPtr& logger() const { return logger_; }
    /// The engines the indexer knows, read by every call that names one: those it was built
    /// with (a binding may answer a table its caller can still change).
    virtual DataStoreMap data_store_map() const { return data_store_map_; }
    const ExceptionTypes& retryable_exceptions() const { return retryable_exceptions_; }
    /// The most store instances kept (none: no limit).
    std::optional<long long> cache_size() const { return cache_.capacity(); }
    /// Number of stores built so far (cache misses).
    size_t stores_built() const { return cache_.misses(); }

protected:
    /// The logger is named `logger_name`; an empty `data_store_map` or `retryable_exceptions`
    /// takes the defaults. A call reads the embedding settings when `embeddings`, and refuses a
    /// negative "max_retries" it reads checked with `negative_retries`.
    SearchStoreIndexer(const std::string& logger_name, DataStoreMap data_store_map, std::optional<long long> cache_size,
                       ExceptionTypes retryable_exceptions, bool embeddings, std::string negative_retries);

    /// The logger named by the class name at run time (call from a subclass constructor to
    /// rename it).
    void set_logger_name(const std::string& name);
    bool is_retryable(const std::exception& e) const;
    /// ValueError "Unsupported <kind> db engine: <engine>", followed by the engines the
    /// indexer knows and the one nearest to `engine`.
    [[noreturn]] void unsupported_engine(const std::string& kind, const std::string& engine) const;
    /// The settings of a call (see `read_store_call`), the batch size and retry count it read
    /// checked, and the store they name.
    StoreCall open_store_call(const qavo::support::Kwargs& kwargs, CallReads reads);

    /// The writing of a file's chunks in place of those stored. It begins a transaction where
    /// the store offers one and deletes the file's stored chunks in it (logged); once the new
    /// chunks are written, `commit` ends it. Gone before `commit`, it undoes with the
    /// transaction what was written: a failure (or a killed process) leaves the file's chunks
    /// as they were, and readers see the old chunks or the new ones, never a mix. A request to
    /// stop (Ctrl-C from Python) undoes it likewise up to the commit; the caller frees what it
    /// holds before `commit`, so that once committed the write is answered at once.
    class FileReplacement {
    public:
        FileReplacement(SearchStoreIndexer& indexer, const StoreCall& call, const std::string& file_id);
        /// The answer of a delete that failed, with a total of 0: nothing is written then.
        const std::optional<qavo::support::Value>& failed() const { return failed_; }
        /// True when what is written goes with a transaction, which a failure undoes.
        bool undoable() const { return transaction_ != nullptr; }
        /// Commits (logged), and answers success with `total` chunks written.
        qavo::support::Value commit(long long total);

    private:
        SearchStoreIndexer& indexer_;
        std::string file_id_;
        qavo::platform::qavo_datastore::StoreTransactionPtr transaction_;
        std::optional<qavo::support::Value> failed_;
    };

    qavo::platform::qavo_core::LoggerPtr logger_;
    DataStoreMap data_store_map_;
    utils::LruCache<std::string, qavo::platform::qavo_datastore::BaseDataStore> cache_;

private:
    /// The store the settings a call read name, built or taken from the cache.
    virtual qavo::platform::qavo_datastore::DataStorePtr open_store(const StoreCall& call) = 0;

    ExceptionTypes retryable_exceptions_;
    bool embeddings_;
    std::string negative_retries_;
};

}  // namespace qavo_vodoziv::indexer
