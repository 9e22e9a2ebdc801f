// Vector indexer: store lookup with the embedding invoker, embedded batch writes with
// retries, reads, updates and deletes answered as result maps.
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"
#include "qavo_vodoziv/indexer/private_metadata.hpp"

#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "qavo_vodoziv/indexer/vector/utils/vector_db_utils.hpp"
#include "support/core/errors.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::indexer::vector {

namespace ds = qavo::platform::qavo_datastore;
using model::Element;
using qavo::platform::qavo_core::LoggerManager;
using qavo::support::ValueError;

namespace {

// A thin wrapper so call sites read status(...); the map layout comes from status_map.
Value status(bool success, const std::string& error_message) { return status_map(success, error_message); }

// Only the single-chunk calls use this. _write_payload_with_retry answers 0 only for an empty
// payload, which an override of _build_write_payload can produce.
void require_written(long long written, const std::string& id) {
    if (written == 0) throw ValueError("The write payload for chunk '" + id + "' is empty, so nothing was indexed.");
}

// Each chunk gets its own redacted copy of the embedding settings, overwriting any value the
// element carried. Callers run this before batching, so the stored records carry it.
void stamp(std::vector<Chunk>& chunks, const Value& em_invoker_kwargs) {
    for (auto& c : chunks) c.metadata[EM_INVOKER_KWARGS_KEY] = vector::utils::redact_em_invoker_kwargs(em_invoker_kwargs);
}

}  // namespace

// Gives the base the indexer name, the engine map, the cache size and the retryable exception
// types, with embeddings on and the message used when max_retries is negative.
VectorDBIndexer::VectorDBIndexer(DataStoreMap data_store_map, std::optional<long long> cache_size,
                                 ExceptionTypes retryable_exceptions)
    : SearchStoreIndexer("VectorDBIndexer", std::move(data_store_map), cache_size, std::move(retryable_exceptions),
                         /*embeddings=*/true, "max_retries must be greater than or equal to 0") {}

DataStorePtr VectorDBIndexer::open_store(const StoreCall& call) {
    // The call's three settings are resolved through the store cache below.
    return _get_or_create_datastore_instance(*call.em_invoker_kwargs, *call.db_engine, *call.db_config);
}

DataStorePtr VectorDBIndexer::_get_or_create_datastore_instance(const Value& em_invoker_kwargs, const Value& db_engine,
                                                                const Value& db_config) {
    // Checks run in this order: each setting is required, the engine must be a known string, and
    // both settings maps must be objects. Only then are the maps frozen for the cache.
    if (is_falsy(em_invoker_kwargs)) throw ValueError("em_invoker_kwargs is required");
    if (is_falsy(db_engine)) throw ValueError("db_engine is required");
    if (is_falsy(db_config)) throw ValueError("db_config is required");
    if (!db_engine.is_string()) throw ValueError("Unsupported vector db engine: " + id_text(db_engine));
    std::string engine = db_engine.get<std::string>();
    if (!data_store_map().count(engine)) unsupported_engine("vector", engine);
    if (!em_invoker_kwargs.is_object()) throw qavo::support::TypeError("em_invoker_kwargs must be a map");
    if (!db_config.is_object()) throw qavo::support::TypeError("db_config must be a map");
    indexer::utils::Hashable frozen_em = indexer::utils::dict_to_hashable(em_invoker_kwargs);
    indexer::utils::Hashable frozen_config = indexer::utils::dict_to_hashable(db_config);
    // The key joins the text forms of the two frozen maps and the engine with '\x1f'. Equal
    // settings, as dict_to_hashable renders them, therefore reuse one store and invoker.
    std::string key = frozen_em.text() + '\x1f' + frozen_config.text() + '\x1f' + engine;
    // On a miss the lambda builds the store; on a hit it is not called.
    return cache_.get_or_create(key, [&] { return _create_datastore_instance_cached(frozen_em, frozen_config, engine); });
}

DataStorePtr VectorDBIndexer::_create_datastore_instance_cached(const indexer::utils::Hashable& em_invoker_kwargs_hashable,
                                                                const indexer::utils::Hashable& db_config_hashable,
                                                                const std::string& db_engine) {
    logger_->debug("Creating datastore instance with LRU cache");
    // Thaws the frozen maps back into Values. The engine is looked up again and fails the same way
    // as in the caller when it is absent.
    Value em_kwargs = indexer::utils::hashable_to_dict(em_invoker_kwargs_hashable);
    Value config = indexer::utils::hashable_to_dict(db_config_hashable);
    const DataStoreMap engines = data_store_map();
    const auto found = engines.find(db_engine);
    if (found == engines.end()) unsupported_engine("vector", db_engine);
    const auto& cls = found->second;
    // A new embedding invoker is built for each store the cache creates, and the store keeps it in
    // its vector capability.
    auto invoker = qavo::platform::qavo_inference::build_em_invoker_from_kwargs(em_kwargs);
    return vector::utils::create_datastore_instance(invoker, config, *cls);
}

// batch_size must be at least 1 and max_retries at least 0. A max_retries of 0 still allows one
// write attempt (see _write_payload_with_retry).
void VectorDBIndexer::_validate_index_params(long long batch_size, long long max_retries) const {
    if (batch_size <= 0) throw ValueError("batch_size must be greater than 0");
    if (max_retries < 0) throw ValueError("max_retries must be greater than or equal to 0");
}

std::vector<std::vector<Chunk>> VectorDBIndexer::_split_into_batches(std::vector<Chunk> full_list, long long batch_size) const {
    return split_into_batches(std::move(full_list), batch_size);
}

// An empty input list returns no vectors without touching the invoker, so a missing invoker is an
// error only when there is text to embed. One invoke call embeds the whole batch.
std::vector<Vector> VectorDBIndexer::_embed_inputs(VectorCapability& vector_capability,
                                                   const std::vector<std::string>& inputs) const {
    if (inputs.empty()) return {};
    const auto& invoker = vector_capability.em_invoker();
    if (!invoker) throw ValueError("The vector capability has no embedding invoker");
    return invoker->invoke(inputs);
}

WritePayload VectorDBIndexer::_build_write_payload(const std::vector<Chunk>& chunks,
                                                   VectorCapability& vector_capability) const {
    std::vector<std::string> inputs;
    inputs.reserve(chunks.size());
    for (const auto& c : chunks) inputs.push_back(c.content);
    std::vector<Vector> vectors = _embed_inputs(vector_capability, inputs);
    // Vector i is paired with chunk i, and this size check protects that order: 3 chunks with 2
    // vectors throw rather than pair the wrong text.
    if (vectors.size() != chunks.size())
        throw ValueError("The embedding invoker answered " + std::to_string(vectors.size()) + " vectors for " +
                         std::to_string(chunks.size()) + " chunks");
    WritePayload payload;
    payload.reserve(chunks.size());
    // The vectors are moved into the pairs; the chunks are copied because they are taken by const
    // reference.
    for (size_t i = 0; i < chunks.size(); ++i) payload.emplace_back(chunks[i], std::move(vectors[i]));
    return payload;
}

// The whole payload goes to the store as one write. Because attempts is max(max_retries, 1),
// max_retries of 0 or 1 gives one attempt and 3 gives three. A retryable error logs a warning and
// retries until the attempts are used, then rethrows; any other error is logged and rethrown at
// once. Success returns the pair count.
long long VectorDBIndexer::_write_payload_with_retry(const WritePayload& payload, size_t chunk_count,
                                                     VectorCapability& vector_capability, long long max_retries,
                                                     const std::string& label) const {
    // An empty payload counts as zero written, and the store is never called.
    if (payload.empty()) return 0;
    long long attempts = std::max(max_retries, 1LL);
    for (long long a = 0;; ++a) {
        try {
            vector_capability.create_from_vector(payload);
            return static_cast<long long>(payload.size());
        } catch (const std::exception& e) {
            // This runs first in the handler, so a stop request is neither logged as an error nor
            // retried.
            qavo::support::rethrow_interruption();  // a request to stop is no failure to answer
            if (!is_retryable(e)) {
                logger_->error(qavo::support::pyfmt::format("Exception during batch processing: %s: %s",
                                                            {error_class_name(e), error_text(e)}),
                               error_class_name(e) + ": " + error_text(e));
                throw;
            }
            // a+1 is the 1-based attempt number. chunk_count is the batch size, which can differ
            // from the payload size when an override builds fewer pairs.
            logger_->warningf("Attempt %d for %s (size: %d) failed with error: %s",
                              {a + 1, label, static_cast<long long>(chunk_count), error_text(e)});
            if (a + 1 >= attempts) throw;
        }
    }
}

// Embedding happens once, outside the retry loop, so each retry re-sends the same vectors without
// calling the invoker again.
long long VectorDBIndexer::_write_chunks_with_retry(const std::vector<Chunk>& chunks,
                                                    VectorCapability& vector_capability, long long max_retries,
                                                    const std::string& label) const {
    WritePayload payload = _build_write_payload(chunks, vector_capability);
    return _write_payload_with_retry(payload, chunks.size(), vector_capability, max_retries, label);
}

// here counts this call's records and is returned. written is the caller's running total, raised
// after each batch, so an exception in a later batch still leaves the earlier batches counted.
long long VectorDBIndexer::_process_batches(const std::vector<std::vector<Chunk>>& batches,
                                            VectorCapability& vector_capability, long long max_retries,
                                            long long& written) const {
    size_t chunk_count = 0;
    long long here = 0;
    for (size_t n = 0; n < batches.size(); ++n) {
        // Checked between batches, so a stop request lands before the next write and never inside
        // one.
        qavo::support::check_interrupt_in_write();
        long long w = _write_chunks_with_retry(batches[n], vector_capability, max_retries,
                                               "batch #" + std::to_string(n + 1));
        here += w;
        written += w;
        chunk_count += batches[n].size();
    }
    // With chunks present, here stays 0 only when every payload was empty, which means
    // _build_write_payload answered nothing for every batch.
    if (chunk_count > 0 && here == 0)
        logger_->warningf("Wrote 0 records from %d chunks: every chunk was skipped.", {static_cast<long long>(chunk_count)});
    return here;
}

// Runs in two phases. Parsing, the file_id check, stamping, batching and embedding every batch all
// happen before the store changes. Only then does FileReplacement take over the file's old chunks;
// the payloads are written and the replacement commits with the count. Any error is answered as a
// failure map.
Value VectorDBIndexer::index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) {
    const StoreCall call = open_store_call(kwargs, CallReads::kBatches);
    auto capability = call.store->vector();

    long long written = 0;
    std::optional<FileReplacement> replacement;
    try {
        // Check, convert and embed everything first: a failure here leaves the file's
        // stored chunks untouched.
        std::vector<Chunk> chunks = Element::to_list_chunk(without_private_metadata(Element::from_list_dict(elements)));
        // A chunk belonging to another file ends the call with total 0, before any embedding or
        // delete.
        if (auto foreign = foreign_chunk_message(chunks, file_id)) return with_total(status(false, *foreign), 0);
        stamp(chunks, *call.em_invoker_kwargs);
        auto batches = _split_into_batches(std::move(chunks), call.batch_size);
        std::vector<WritePayload> payloads;
        payloads.reserve(batches.size());
        // Every batch is embedded up front. All the vectors are held in memory at once, but an
        // embedding failure can never come after the delete.
        for (const auto& batch : batches) payloads.push_back(_build_write_payload(batch, *capability));

        // Creating the replacement is the first step that touches the file's stored chunks, and a
        // failure it reports is returned as it is.
        replacement.emplace(*this, call, file_id);
        if (replacement->failed()) return *replacement->failed();

        logger_->infof("Split data into %d batches.", {static_cast<long long>(batches.size())});
        size_t chunk_count = 0;
        for (size_t n = 0; n < batches.size(); ++n) {
            // This is the same between-batch interrupt check as in _process_batches.
            qavo::support::check_interrupt_in_write();
            written += _write_payload_with_retry(payloads[n], batches[n].size(), *capability, call.max_retries,
                                                 "batch #" + std::to_string(n + 1));
            chunk_count += batches[n].size();
        }
        // This is the same warning as in _process_batches, taken over all of this file's batches.
        if (chunk_count > 0 && written == 0)
            logger_->warningf("Wrote 0 records from %d chunks: every chunk was skipped.",
                              {static_cast<long long>(chunk_count)});
        // Freed before the commit, so that the answer follows it at once (see FileReplacement).
        payloads = {};
        batches = {};
        // commit turns the written count into the answer map.
        return replacement->commit(written);
    } catch (const std::exception& e) {
        qavo::support::rethrow_interruption();  // a request to stop is no failure to answer
        // Undone with the transaction, the records written before the failure are gone again.
        const bool undone = replacement && replacement->undoable();
        replacement.reset();
        return with_total(status(false, error_text(e)), undone ? 0 : written);
    }
}

// Unlike index_file_chunks, nothing is deleted and embedding happens batch by batch. A failure in
// batch 3 leaves batches 1 and 2 stored, and total counts them.
Value VectorDBIndexer::index_chunks(const Value& elements, const Kwargs& kwargs) {
    const StoreCall call = open_store_call(kwargs, CallReads::kBatches);
    auto capability = call.store->vector();

    long long written = 0;
    try {
        std::vector<Element> parsed = without_private_metadata(Element::from_list_dict(elements));
        // Every element's identity is checked before any chunk is converted or written.
        for (const auto& e : parsed) check_chunk_identity(e);
        std::vector<Chunk> chunks = Element::to_list_chunk(parsed);
        stamp(chunks, *call.em_invoker_kwargs);
        auto batches = _split_into_batches(std::move(chunks), call.batch_size);
        logger_->infof("Split data into %d batches.", {static_cast<long long>(batches.size())});
        // written grows through the reference even when a later batch throws, so the catch reports
        // the partial total.
        _process_batches(batches, *capability, call.max_retries, written);
        logger_->infof("Finished indexing %d records", {written});
        return with_total(status(true, ""), written);
    } catch (const std::exception& e) {
        qavo::support::rethrow_interruption();  // a request to stop is no failure to answer
        return with_total(status(false, error_text(e)), written);
    }
}

Value VectorDBIndexer::index_chunk(const Value& element, const Kwargs& kwargs) {
    // Reads the retry setting along with the store, and writes exactly one chunk with the same
    // retry rules. Success answers the chunk's id; failure answers a null id.
    const StoreCall call = open_store_call(kwargs, CallReads::kRetries);
    auto capability = call.store->vector();
    try {
        Element parsed = without_private_metadata(Element::from_dict(element));
        check_chunk_identity(parsed);
        std::vector<Chunk> chunks{parsed.to_chunk()};
        stamp(chunks, *call.em_invoker_kwargs);
        const std::string id = chunks[0].id;
        long long written = _write_chunks_with_retry(chunks, *capability, call.max_retries, "chunk '" + id + "'");
        // A zero count becomes a failure answer instead of a silent success.
        require_written(written, id);
        return with_chunk_id(status(true, ""), id);
    } catch (const std::exception& e) {
        qavo::support::rethrow_interruption();  // a request to stop is no failure to answer
        return with_chunk_id(status(false, error_text(e)), Value());
    }
}

Value VectorDBIndexer::get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kwargs) {
    check_page_args(page, size);
    // Paging arguments are checked before the store is opened.
    const DataStorePtr store = open_store_call(kwargs, CallReads::kStore).store;
    return read_file_chunks_page(*store, file_id, page, size, true);
}

Value VectorDBIndexer::get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) {
    const DataStorePtr store = open_store_call(kwargs, CallReads::kStore).store;
    return read_chunk(*store, chunk_id, file_id);
}

Value VectorDBIndexer::update_chunk(const Value& element, const Kwargs& kwargs) {
    const StoreCall call = open_store_call(kwargs, CallReads::kRetries);
    auto capability = call.store->vector();
    try {
        // The chunk must already exist. Its chunk_id and file_id come from the element's metadata
        // and are looked up through the same store before any embedding.
        Element parsed = without_private_metadata(Element::from_dict(element));
        Value meta = parsed.metadata->dump();
        Value chunk_id = meta.contains("chunk_id") ? meta["chunk_id"] : Value();
        Value file_id = meta.contains("file_id") ? meta["file_id"] : Value();
        if (is_falsy(chunk_id)) throw ValueError("Missing required metadata field: 'chunk_id'");
        if (is_falsy(file_id)) throw ValueError("Missing required metadata field: 'file_id'");
        // id_text turns ids that are not strings into text, so a numeric id is looked up by its
        // text form.
        std::string cid = id_text(chunk_id), fid = id_text(file_id);
        if (get_chunk(cid, fid, call.store_kwargs()).is_null())
            throw ValueError("Chunk not found for chunk_id '" + cid + "' and file_id '" + fid + "'");
        std::vector<Chunk> chunks{parsed.to_chunk()};
        stamp(chunks, *call.em_invoker_kwargs);
        const std::string id = chunks[0].id;
        // Embedding first, then one write over the record's id: the old record stays
        // stored until the new one is in place.
        long long written = _write_chunks_with_retry(chunks, *capability, call.max_retries, "chunk '" + id + "'");
        require_written(written, id);
        // The answer carries cid from the metadata, while the write used the chunk's own id.
        return with_chunk_id(status(true, ""), cid);
    } catch (const std::exception& e) {
        qavo::support::rethrow_interruption();  // a request to stop is no failure to answer
        return with_chunk_id(status(false, error_text(e)), Value());
    }
}

Value VectorDBIndexer::update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                             const Value& metadata, const Kwargs& kwargs) {
    // Merges a metadata patch into an existing chunk without re-embedding. The existence check
    // runs first, so an unknown chunk fails even when the metadata is empty.
    const StoreCall call = open_store_call(kwargs, CallReads::kStore);
    auto capability = call.store->vector();
    try {
        if (get_chunk(chunk_id, file_id, call.store_kwargs()).is_null())
            throw ValueError("Chunk not found for chunk_id '" + chunk_id + "' and file_id '" + file_id + "'");
        if (is_falsy(metadata)) return status(true, "");
        if (!metadata.is_object()) throw qavo::support::TypeError("metadata must be a map");
        Value patch = metadata;
        // Identity keys and private keys are stripped, so the patch cannot move the chunk or write
        // private entries. A patch left empty after stripping succeeds with no store call.
        for (const auto& k : CHUNK_IDENTITY_METADATA_KEYS) patch.erase(k);
        patch = without_private_keys(std::move(patch));
        if (patch.empty()) return status(true, "");
        Value update_values = Value::object();
        update_values[ds::CHUNK_KEYS::METADATA] = std::move(patch);
        // Only the metadata field is updated, and the filter matches on both chunk_id and file_id.
        capability->update(update_values, chunk_filter(chunk_id, file_id));
        return status(true, "");
    } catch (const std::exception& e) {
        qavo::support::rethrow_interruption();  // a request to stop is no failure to answer
        return status(false, error_text(e));
    }
}

Value VectorDBIndexer::_vector_delete_by_filter(VectorCapability& vector_capability, const Filter& filters) const {
    // Elasticsearch and OpenSearch capabilities get conflicts "proceed", so a delete-by-query that
    // meets version conflicts continues and reports them. Other stores are passed no conflicts
    // setting.
    std::optional<std::string> conflicts;
    if (dynamic_cast<ds::ElasticsearchVectorCapability*>(&vector_capability) ||
        dynamic_cast<ds::OpenSearchVectorCapability*>(&vector_capability))
        conflicts = "proceed";
    return delete_summary(vector_capability, filters, conflicts);
}

Value VectorDBIndexer::delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) {
    const StoreCall call = open_store_call(kwargs, CallReads::kCheckedRetries);
    auto capability = call.store->vector();
    try {
        Filter filter = file_filter(file_id);
        // delete_file_with_retries repeats the delete lambda while conflicts are reported, bounded
        // by max_retries. The callback logs the deleted and conflict counts of the answer it is
        // handed.
        return delete_file_with_retries(
            [&] { return _vector_delete_by_filter(*capability, filter); }, file_id, call.max_retries, logger_,
            [&](long long, long long, const Value& answer, long long conflicts) {
                logger_->warningf(
                    "Delete-by-query completed for file_id '%s' (deleted=%s, version_conflicts=%s); some matching "
                    "documents may remain due to conflicts='proceed'.",
                    {file_id, deleted_of(answer), conflicts});
            });
    } catch (const ds::NotFoundError&) {
        // NotFoundError is caught before std::exception, so a missing index counts as a successful
        // delete instead of a failure.
        logger_->infof("Index not found for file_id '%s', treating as successful deletion (nothing to delete)",
                       {file_id});
        return status(true, "");
    } catch (const std::exception& e) {
        qavo::support::rethrow_interruption();  // a request to stop is no failure to answer
        return status(false, error_text(e));
    }
}

Value VectorDBIndexer::delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) {
    const DataStorePtr store = open_store_call(kwargs, CallReads::kStore).store;
    auto capability = store->vector();
    try {
        // This is a single delete with no retry.
        Value answer = _vector_delete_by_filter(*capability, chunk_filter(chunk_id, file_id));
        // For example, an answer with 0 deleted and 1 conflict gives conflicts 1, so the call logs
        // a warning and answers the conflict failure from chunk_delete_conflict_status.
        long long conflicts = conflicts_of(answer);
        if (conflicts > 0) {
            logger_->warningf(
                "Delete-by-query completed for chunk '%s' in file_id '%s' (deleted=%s, version_conflicts=%s); some "
                "matching documents may remain due to conflicts='proceed'.",
                {chunk_id, file_id, deleted_of(answer), conflicts});
            return chunk_delete_conflict_status(chunk_id, file_id, conflicts);
        }
        logger_->infof("Deleted chunk '%s' for file_id '%s'", {chunk_id, file_id});
        return status(true, "");
    } catch (const ds::NotFoundError&) {
        // This is the same missing-index rule as in delete_file_chunks: nothing is stored, so the
        // delete succeeds.
        logger_->infof(
            "Index not found for file_id '%s', treating as successful deletion for chunk_id '%s' (nothing to delete)",
            {file_id, chunk_id});
        return status(true, "");
    } catch (const std::exception& e) {
        qavo::support::rethrow_interruption();  // a request to stop is no failure to answer
        return status(false, error_text(e));
    }
}

}  // namespace qavo_vodoziv::indexer::vector
