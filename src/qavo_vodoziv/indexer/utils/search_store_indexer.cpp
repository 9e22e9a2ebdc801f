// The part the full-text and vector indexers share (see search_store_indexer.hpp).
#include "qavo_vodoziv/indexer/utils/search_store_indexer.hpp"

#include <utility>

#include "support/errors.hpp"

namespace qavo_vodoziv::indexer {

using qavo::platform::qavo_core::LoggerManager;

SearchStoreIndexer::SearchStoreIndexer(const std::string& logger_name, DataStoreMap data_store_map,
                                       std::optional<long long> cache_size, ExceptionTypes retryable_exceptions,
                                       bool embeddings, std::string negative_retries)
    : logger_(LoggerManager().get_logger(logger_name)),
      data_store_map_(data_store_map.empty() ? DEFAULT_DATA_STORE_MAP() : std::move(data_store_map)),
      cache_(cache_size),
      retryable_exceptions_(retryable_exceptions.empty() ? DEFAULT_RETRYABLE_EXCEPTIONS()
                                                         : std::move(retryable_exceptions)),
      embeddings_(embeddings),
      negative_retries_(std::move(negative_retries)) {}

void SearchStoreIndexer::set_logger_name(const std::string& name) { logger_ = LoggerManager().get_logger(name); }

bool SearchStoreIndexer::is_retryable(const std::exception& e) const { return matches_any(retryable_exceptions_, e); }

StoreCall SearchStoreIndexer::open_store_call(const qavo::support::Kwargs& kwargs, CallReads reads) {
    StoreCall call = read_store_call(kwargs, data_store_map(), embeddings_, reads);
    if (reads == CallReads::kBatches) _validate_index_params(call.batch_size, call.max_retries);
    if (reads == CallReads::kCheckedRetries && call.max_retries < 0) throw qavo::support::ValueError(negative_retries_);
    call.store = open_store(call);
    return call;
}

}  // namespace qavo_vodoziv::indexer
