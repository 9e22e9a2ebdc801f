// Full-text indexer: store lookup, batched writes with retries, reads, updates, deletes.
#include "qavo_vodoziv/indexer/fulltext/fulltext_db_indexer.hpp"
#include "qavo_vodoziv/indexer/private_metadata.hpp"

#include <cmath>

#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "support/core/errors.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::indexer::fulltext {

namespace ds = qavo::platform::qavo_datastore;
using model::Element;
using qavo::platform::qavo_core::LoggerManager;
using qavo::support::ValueError;

namespace {

// Local short name for status_map, so every answer below is built as the same success and
// error-message map.
Value status(bool success, const std::string& error_message) { return status_map(success, error_message); }

}  // namespace

// The base gets the same text that _validate_index_params raises for a negative max_retries.
// Embeddings are turned off because this indexer only writes full-text records.
FulltextDBIndexer::FulltextDBIndexer(DataStoreMap data_store_map, std::optional<long long> cache_size,
                                     ExceptionTypes retryable_exceptions)
    : SearchStoreIndexer("FulltextDBIndexer", std::move(data_store_map), cache_size, std::move(retryable_exceptions),
                         /*embeddings=*/false, "max_retries must be non-negative") {}

// Dereferences both settings of the call, so the call must carry db_engine and db_config.
DataStorePtr FulltextDBIndexer::open_store(const StoreCall& call) {
    return _get_or_create_datastore_instance(*call.db_engine, *call.db_config);
}

// The checks run in order: a missing engine, a missing config, an engine that is not a string, an
// engine the store map lacks, then a config that is not a map. The first one that fails raises,
// and nothing is built or cached.
DataStorePtr FulltextDBIndexer::_get_or_create_datastore_instance(const Value& db_engine, const Value& db_config) {
    if (is_falsy(db_engine)) throw ValueError("db_engine is required");
    if (is_falsy(db_config)) throw ValueError("db_config is required");
    if (!db_engine.is_string()) throw ValueError("Unsupported fulltext db engine: " + id_text(db_engine));
    std::string engine = db_engine.get<std::string>();
    if (!data_store_map().count(engine)) unsupported_engine("fulltext", engine);
    if (!db_config.is_object()) throw qavo::support::TypeError("db_config must be a map");
    utils::Hashable frozen = utils::dict_to_hashable(db_config);
    // The key joins the frozen config text and the engine name with the 0x1f unit separator. One
    // config used with two engines then gives two entries, for example "<config text>\x1fsqlite"
    // and "<config text>\x1felasticsearch".
    std::string key = frozen.text() + '\x1f' + engine;
    return cache_.get_or_create(key, [&] { return _create_datastore_instance_cached(frozen, engine); });
}

// The engine is looked up again here because this virtual method can be reached on its own. The
// map is copied first, so `found` points into the local copy.
DataStorePtr FulltextDBIndexer::_create_datastore_instance_cached(const utils::Hashable& db_config_hashable,
                                                                  const std::string& db_engine) {
    logger_->debug("Creating fulltext datastore instance with LRU cache");
    Kwargs config(utils::hashable_to_dict(db_config_hashable));
    const DataStoreMap engines = data_store_map();
    const auto found = engines.find(db_engine);
    if (found == engines.end()) unsupported_engine("fulltext", db_engine);
    const auto& cls = found->second;
    // Only the config keys that the engine class's init signature accepts are passed on. The same
    // config is filtered again for with_fulltext, so one map can hold the settings for both steps.
    DataStorePtr store = cls->construct(utils::filter_kwargs_by_signature(cls->init, config));
    ds::Signature with_fulltext = cls->with_fulltext;
    with_fulltext.bound = true;
    store->with_fulltext(utils::filter_kwargs_by_signature(with_fulltext, config));
    return store;
}

// A max_retries of 0 is allowed and means a single attempt per batch in _process_batches.
void FulltextDBIndexer::_validate_index_params(long long batch_size, long long max_retries) const {
    if (batch_size <= 0) throw ValueError("batch_size must be greater than 0");
    if (max_retries < 0) throw ValueError("max_retries must be non-negative");
}

void FulltextDBIndexer::_validate_chunk_metadata(const Element& element) const {
    check_chunk_identity(element);
}

// A virtual hook, so subclasses can change how batches are cut. The base simply forwards to
// split_into_batches.
std::vector<std::vector<Chunk>> FulltextDBIndexer::_split_into_batches(std::vector<Chunk> full_list,
                                                                       long long batch_size) const {
    return split_into_batches(std::move(full_list), batch_size);
}

// Batches are written in order. An interruption is checked before each one. There is no pause
// between attempts: a retryable failure is tried again at once.
void FulltextDBIndexer::_process_batches(const std::vector<std::vector<Chunk>>& batches, FulltextCapability& fulltext,
                                         long long max_retries) const {
    for (size_t n = 0; n < batches.size(); ++n) {
        qavo::support::check_interrupt_in_write();
        for (long long attempt = 0;; ++attempt) {
            try {
                fulltext.create(batches[n]);
                break;
            } catch (const std::exception& e) {
                qavo::support::rethrow_interruption();  // a request to stop is no failed batch
                // A non-retryable error is logged with the batch number counted from 1 and raised
                // on its first occurrence. No further attempts or batches follow.
                if (!is_retryable(e)) {
                    logger_->error(qavo::support::pyfmt::format("Batch #%d failed: %s: %s",
                                                                {static_cast<long long>(n + 1), error_class_name(e),
                                                                 error_text(e)}),
                                   error_class_name(e) + ": " + error_text(e));
                    throw;
                }
                logger_->warningf("Attempt %d for batch #%d failed: %s",
                                  {attempt + 1, static_cast<long long>(n + 1), error_text(e)});
                // The attempt counter starts at 0, so max_retries 2 allows attempts 0, 1 and 2:
                // three writes in all. The third failure is raised as it was raised.
                if (attempt >= max_retries) throw;
            }
        }
    }
}

// Reads the batch_size and max_retries settings together with the store.
Value FulltextDBIndexer::index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) {
    const StoreCall call = open_store_call(kwargs, CallReads::kBatches);
    auto fulltext = call.store->fulltext();

    // Everything is checked and converted before the file's stored chunks are touched.
    std::vector<Chunk> chunks = Element::to_list_chunk(without_private_metadata(Element::from_list_dict(elements)));
    // A chunk of another file answers the failure map with total 0. This happens before the
    // FileReplacement is made, so the stored chunks stay untouched.
    if (auto foreign = foreign_chunk_message(chunks, file_id)) {
        return with_total(status(false, *foreign), 0);
    }

    FileReplacement replacement(*this, call, file_id);
    // When the replacement cannot start, its own failure map is the answer, and nothing is
    // written.
    if (replacement.failed()) return *replacement.failed();
    // The total counts the converted chunks before they are moved into batches.
    size_t total = chunks.size();
    auto batches = _split_into_batches(std::move(chunks), call.batch_size);
    logger_->infof("Split data into %d batches.", {static_cast<long long>(batches.size())});
    // An error from any batch leaves this method before commit.
    _process_batches(batches, *fulltext, call.max_retries);
    // Freed before the commit, so that the answer follows it at once (see FileReplacement).
    batches = {};
    return replacement.commit(static_cast<long long>(total));
}

Value FulltextDBIndexer::index_file_chunk_parts(const std::string& file_id, const Kwargs& kwargs,
                                                const std::function<void(const ChunkPartWriter& write)>& produce) {
    // Like index_file_chunks, but a chunk of another file raises ValueError from inside the writer
    // instead of answering a failure map. That ends the call.
    const StoreCall call = open_store_call(kwargs, CallReads::kBatches);
    auto fulltext = call.store->fulltext();

    // One transaction over every part: a file streamed in parts is stored whole or left as it was.
    FileReplacement replacement(*this, call, file_id);
    if (replacement.failed()) return *replacement.failed();
    size_t total = 0;
    produce([&](std::vector<Chunk>& part) {
        if (auto foreign = foreign_chunk_message(part, file_id)) throw ValueError(*foreign);
        // The total adds up the sizes of every part written, so the committed count covers the
        // whole stream.
        total += part.size();
        auto batches = _split_into_batches(std::move(part), call.batch_size);
        _process_batches(batches, *fulltext, call.max_retries);
        // The written records are moved back into `part` in their original order. The caller gets
        // back the same vector it passed, now holding the written records.
        part.clear();
        for (auto& batch : batches) std::move(batch.begin(), batch.end(), std::back_inserter(part));
    });
    return replacement.commit(static_cast<long long>(total));
}

// No FileReplacement and no file check here: the chunks are added to whatever the store already
// holds.
Value FulltextDBIndexer::index_chunks(const Value& elements, const Kwargs& kwargs) {
    const StoreCall call = open_store_call(kwargs, CallReads::kBatches);
    auto fulltext = call.store->fulltext();

    std::vector<Element> parsed = without_private_metadata(Element::from_list_dict(elements));
    // Every element is validated before any batch is written, so one element without identity
    // stops the whole call with nothing stored.
    for (const auto& e : parsed) _validate_chunk_metadata(e);
    std::vector<Chunk> chunks = Element::to_list_chunk(parsed);
    size_t total = chunks.size();
    auto batches = _split_into_batches(std::move(chunks), call.batch_size);
    logger_->infof("Split data into %d batches.", {static_cast<long long>(batches.size())});
    _process_batches(batches, *fulltext, call.max_retries);
    logger_->infof("Finished indexing %d chunks", {static_cast<long long>(elements.size())});
    return with_total(status(true, ""), static_cast<long long>(total));
}

// Writes with a single create call, without batching or retries. The answer carries the id of the
// converted chunk.
Value FulltextDBIndexer::index_chunk(const Value& element, const Kwargs& kwargs) {
    const StoreCall call = open_store_call(kwargs, CallReads::kStore);
    auto fulltext = call.store->fulltext();
    Element parsed = without_private_metadata(Element::from_dict(element));
    _validate_chunk_metadata(parsed);
    Chunk chunk = parsed.to_chunk();
    fulltext->create(chunk);
    return with_chunk_id(status(true, ""), chunk.id);
}

Value FulltextDBIndexer::get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kwargs) {
    // The page arguments are checked before any store is opened or built.
    check_page_args(page, size);
    const DataStorePtr store = open_store_call(kwargs, CallReads::kStore).store;
    // A first page that is not full holds the whole file: no count query is needed.
    return read_file_chunks_page(*store, file_id, page, size, false);
}

Value FulltextDBIndexer::get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) {
    const DataStorePtr store = open_store_call(kwargs, CallReads::kStore).store;
    return read_chunk(*store, chunk_id, file_id);
}

Value FulltextDBIndexer::update_chunk(const Value& element, const Kwargs& kwargs) {
    const StoreCall call = open_store_call(kwargs, CallReads::kStore);
    auto fulltext = call.store->fulltext();
    Element parsed = without_private_metadata(Element::from_dict(element));
    _validate_chunk_metadata(parsed);
    // Both ids are read from the element's own metadata, which _validate_chunk_metadata has just
    // checked.
    std::string chunk_id = id_text(parsed.metadata->get("chunk_id"));
    std::string file_id = id_text(parsed.metadata->get("file_id"));
    logger_->infof("Updating chunk '%s' for file_id '%s'", {chunk_id, file_id});
    // The lookup reuses this call's store settings through store_kwargs(). A missing chunk answers
    // failure with its chunk_id, and nothing is written.
    if (get_chunk(chunk_id, file_id, call.store_kwargs()).is_null()) {
        logger_->warningf("Chunk not found for chunk_id '%s' and file_id '%s'", {chunk_id, file_id});
        return with_chunk_id(
            status(false, "Chunk not found for chunk_id '" + chunk_id + "' and file_id '" + file_id + "'"), chunk_id);
    }
    // The record is written over by its id: the old one stays until the new one stands.
    fulltext->create(parsed.to_chunk());
    logger_->infof("Updated chunk '%s' for file_id '%s'", {chunk_id, file_id});
    return with_chunk_id(status(true, ""), chunk_id);
}

Value FulltextDBIndexer::update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                               const Value& metadata, const Kwargs& kwargs) {
    const StoreCall call = open_store_call(kwargs, CallReads::kStore);
    auto fulltext = call.store->fulltext();
    logger_->infof("Updating chunk metadata for chunk '%s' in file_id '%s'", {chunk_id, file_id});
    if (get_chunk(chunk_id, file_id, call.store_kwargs()).is_null()) {
        logger_->warningf("Chunk not found for chunk_id '%s' and file_id '%s'", {chunk_id, file_id});
        return status(false, "Chunk not found for chunk_id '" + chunk_id + "' and file_id '" + file_id + "'");
    }
    // Only a metadata map gives fields. The first two identity keys and private keys are dropped,
    // so the stored identity of the record cannot be changed through this path.
    Value patch = Value::object();
    if (metadata.is_object())
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
            if (it.key() != CHUNK_IDENTITY_METADATA_KEYS[0] && it.key() != CHUNK_IDENTITY_METADATA_KEYS[1])
                patch[it.key()] = it.value();
    patch = without_private_keys(std::move(patch));
    // For example, metadata that holds only identity or private keys, or is not a map at all,
    // gives an empty patch. The call then answers success without writing.
    if (patch.empty()) {
        logger_->infof("No updatable metadata fields for chunk '%s' in file_id '%s'; nothing to update",
                       {chunk_id, file_id});
        return status(true, "");
    }
    Value update_values = Value::object();
    update_values[ds::CHUNK_KEYS::METADATA] = std::move(patch);
    // The patch goes under the metadata key of the record and is applied only to the record
    // matching both ids.
    fulltext->update(update_values, chunk_filter(chunk_id, file_id));
    logger_->infof("Updated chunk metadata for chunk '%s' in file_id '%s'", {chunk_id, file_id});
    return status(true, "");
}

Value FulltextDBIndexer::_delete_by_filter(const DataStorePtr& datastore_instance, const Filter& filters) const {
    std::optional<std::string> conflicts;
    // For Elasticsearch and OpenSearch stores, conflicts are set to "proceed". Other stores get no
    // conflicts setting.
    if (dynamic_cast<ds::ElasticsearchDataStore*>(datastore_instance.get()) ||
        dynamic_cast<ds::OpenSearchDataStore*>(datastore_instance.get()))
        conflicts = "proceed";
    return delete_summary(*datastore_instance->fulltext(), filters, conflicts);
}

Value FulltextDBIndexer::delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) {
    // kCheckedRetries makes the call read max_retries, which delete_file_with_retries uses to
    // retry deletes that hit version conflicts.
    const StoreCall call = open_store_call(kwargs, CallReads::kCheckedRetries);
    Filter filter = file_filter(file_id);
    try {
        return delete_file_with_retries(
            [&] { return _delete_by_filter(call.store, filter); }, file_id, call.max_retries, logger_,
            [&](long long attempt, long long attempts, const Value& answer, long long conflicts) {
                logger_->warningf(
                    "Delete attempt %d/%d for file_id '%s' had %d version conflict(s) (deleted=%s); retrying...",
                    {attempt, attempts, file_id, conflicts, deleted_of(answer)});
            });
    } catch (const ds::NotFoundError&) {
        logger_->infof("Index not found for file_id '%s', nothing to delete", {file_id});
        return status(true, "");
    }
}

// Makes one attempt, without retries.
Value FulltextDBIndexer::delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) {
    const DataStorePtr store = open_store_call(kwargs, CallReads::kStore).store;
    try {
        Value answer = _delete_by_filter(store, chunk_filter(chunk_id, file_id));
        long long conflicts = conflicts_of(answer);
        // With conflicts set to "proceed", a skipped record does not raise. A positive conflict
        // count therefore means the chunk is still stored, and the conflict status is answered
        // instead of success.
        if (conflicts > 0) {
            logger_->warningf(
                "Delete-by-query skipped chunk '%s' in file_id '%s' (deleted=%s, version_conflicts=%d) due to "
                "conflicts='proceed'; the chunk was not deleted.",
                {chunk_id, file_id, deleted_of(answer), conflicts});
            return chunk_delete_conflict_status(chunk_id, file_id, conflicts);
        }
        logger_->infof("Deleted chunk '%s' for file_id '%s'", {chunk_id, file_id});
        return status(true, "");
    } catch (const ds::NotFoundError&) {
        logger_->infof("Index not found for chunk '%s' in file_id '%s', nothing to delete", {chunk_id, file_id});
        return status(true, "");
    }
}

}  // namespace qavo_vodoziv::indexer::fulltext
