// The part the full-text and vector indexers share (see search_store_indexer.hpp).
#include "qavo_vodoziv/indexer/utils/search_store_indexer.hpp"

#include <utility>
#include <vector>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/kwargs/keywords.hpp"
#include "support/system/interrupt.hpp"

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

void SearchStoreIndexer::unsupported_engine(const std::string& kind, const std::string& engine) const {
    std::vector<std::string> known;
    std::string listed;
    for (const auto& [name, cls] : data_store_map()) {
        known.push_back(name);
        listed += (listed.empty() ? "" : ", ") + qavo::support::pyfmt::repr_str(name);
    }
    std::string text = "Unsupported " + kind + " db engine: " + engine + " (the engines it knows: " + listed;
    const std::string nearest = qavo::support::nearest_name(engine, known);
    if (!nearest.empty()) text += "; did you mean " + qavo::support::pyfmt::repr_str(nearest) + "?";
    throw qavo::support::ValueError(text + ")");
}

StoreCall SearchStoreIndexer::open_store_call(const qavo::support::Kwargs& kwargs, CallReads reads) {
    StoreCall call = read_store_call(kwargs, data_store_map(), embeddings_, reads);
    if (reads == CallReads::kBatches) _validate_index_params(call.batch_size, call.max_retries);
    if (reads == CallReads::kCheckedRetries && call.max_retries < 0) throw qavo::support::ValueError(negative_retries_);
    call.store = open_store(call);
    return call;
}

SearchStoreIndexer::FileReplacement::FileReplacement(SearchStoreIndexer& indexer, const StoreCall& call,
                                                     const std::string& file_id)
    : indexer_(indexer), file_id_(file_id), transaction_(call.store->begin_transaction()) {
    indexer_.logger_->infof("Cleaning up existing documents for file_id '%s'", {file_id_});
    qavo::support::Value deleted = indexer_.delete_file_chunks(file_id_, call.store_kwargs());
    if (!deleted["success"].get<bool>())
        failed_ = with_total(status_map(false, deleted["error_message"].get<std::string>()), 0);
}

qavo::support::Value SearchStoreIndexer::FileReplacement::commit(long long total) {
    // Logged before the commit: once it has committed, the write is answered, and nothing may
    // raise in its place (a host's logging may meet a request to stop). A request to stop that
    // came while the file was written undoes it (the transaction goes with this object) rather
    // than answering a write the caller will not see.
    indexer_.logger_->infof("Finished indexing data for file_id '%s'", {file_id_});
    if (transaction_) {
        qavo::support::check_interrupt_in_write();
        transaction_->commit();
    }
    return with_total(status_map(true, ""), total);
}

}  // namespace qavo_vodoziv::indexer
