// Vector indexer: store lookup with the embedding invoker, embedded batch writes with
// retries, reads, updates and deletes answered as result maps.
#include "qavo_vodoziv/indexer/vector/vector_db_indexer.hpp"

#include "platform/qavo_datastore/search_engine/search_engine_data_store.hpp"
#include "qavo_vodoziv/indexer/vector/utils/vector_db_utils.hpp"
#include "support/errors.hpp"

namespace qavo_vodoziv::indexer::vector {

namespace ds = qavo::platform::qavo_datastore;
using model::Element;
using qavo::platform::qavo_core::LoggerManager;
using qavo::support::ValueError;

namespace {

Value status(bool success, const std::string& error_message) {
    Value v = Value::object();
    v["success"] = success;
    v["error_message"] = error_message;
    return v;
}

Value with_total(Value v, long long total) {
    v["total"] = total;
    return v;
}

Value with_chunk_id(Value v, const Value& chunk_id) {
    v["chunk_id"] = chunk_id;
    return v;
}

Filter file_filter(const std::string& file_id) { return ds::F::eq(METADATA_FILE_ID_KEY, file_id); }

Filter chunk_filter(const std::string& chunk_id, const std::string& file_id) {
    return ds::F::and_(ds::F::eq(METADATA_CHUNK_ID_KEY, chunk_id), ds::F::eq(METADATA_FILE_ID_KEY, file_id));
}

Kwargs store_kwargs(const Value& em_invoker_kwargs, const Value& db_engine, const Value& db_config) {
    Kwargs kw;
    kw.set("em_invoker_kwargs", em_invoker_kwargs);
    kw.set("db_engine", db_engine);
    kw.set("db_config", db_config);
    return kw;
}

/// Checks the identity keys of one element, in the order callers read the messages.
void check_identity(const Element& e) {
    Value chunk_id = e.metadata ? e.metadata->get("chunk_id") : Value();
    if (is_falsy(chunk_id)) throw ValueError("Missing required metadata field: 'chunk_id'");
    Value file_id = e.metadata ? e.metadata->get("file_id") : Value();
    if (is_falsy(file_id)) throw ValueError("Missing required metadata field: 'file_id'");
}

void stamp(std::vector<Chunk>& chunks, const Value& em_invoker_kwargs) {
    for (auto& c : chunks) c.metadata[EM_INVOKER_KWARGS_KEY] = vector::utils::redact_em_invoker_kwargs(em_invoker_kwargs);
}

}  // namespace

VectorDBIndexer::VectorDBIndexer(DataStoreMap data_store_map, std::optional<long long> cache_size,
                                 ExceptionTypes retryable_exceptions)
    : logger_(LoggerManager().get_logger("VectorDBIndexer")),
      data_store_map_(data_store_map.empty() ? DEFAULT_DATA_STORE_MAP() : std::move(data_store_map)),
      retryable_exceptions_(retryable_exceptions.empty() ? DEFAULT_RETRYABLE_EXCEPTIONS()
                                                         : std::move(retryable_exceptions)),
      cache_(cache_size) {}

void VectorDBIndexer::set_logger_name(const std::string& name) { logger_ = LoggerManager().get_logger(name); }

bool VectorDBIndexer::is_retryable(const std::exception& e) const {
    for (const auto& t : retryable_exceptions_)
        if (t.matches(e)) return true;
    return false;
}

DataStorePtr VectorDBIndexer::_get_or_create_datastore_instance(const Value& em_invoker_kwargs, const Value& db_engine,
                                                                const Value& db_config) {
    if (is_falsy(em_invoker_kwargs)) throw ValueError("em_invoker_kwargs is required");
    if (is_falsy(db_engine)) throw ValueError("db_engine is required");
    if (is_falsy(db_config)) throw ValueError("db_config is required");
    if (!db_engine.is_string()) throw ValueError("Unsupported vector db engine: " + id_text(db_engine));
    std::string engine = db_engine.get<std::string>();
    if (!data_store_map_.count(engine)) throw ValueError("Unsupported vector db engine: " + engine);
    if (!em_invoker_kwargs.is_object()) throw qavo::support::TypeError("em_invoker_kwargs must be a map");
    if (!db_config.is_object()) throw qavo::support::TypeError("db_config must be a map");
    indexer::utils::Hashable frozen_em = indexer::utils::dict_to_hashable(em_invoker_kwargs);
    indexer::utils::Hashable frozen_config = indexer::utils::dict_to_hashable(db_config);
    std::string key = frozen_em.text() + '\x1f' + frozen_config.text() + '\x1f' + engine;
    return cache_.get_or_create(key, [&] { return _create_datastore_instance_cached(frozen_em, frozen_config, engine); });
}

DataStorePtr VectorDBIndexer::_create_datastore_instance_cached(const indexer::utils::Hashable& em_invoker_kwargs_hashable,
                                                                const indexer::utils::Hashable& db_config_hashable,
                                                                const std::string& db_engine) {
    logger_->debug("Creating datastore instance with LRU cache");
    Value em_kwargs = indexer::utils::hashable_to_dict(em_invoker_kwargs_hashable);
    Value config = indexer::utils::hashable_to_dict(db_config_hashable);
    const auto& cls = data_store_map_.at(db_engine);
    auto invoker = qavo::platform::qavo_inference::build_em_invoker_from_kwargs(em_kwargs);
    return vector::utils::create_datastore_instance(invoker, config, *cls);
}

void VectorDBIndexer::_validate_index_params(long long batch_size, long long max_retries) const {
    if (batch_size <= 0) throw ValueError("batch_size must be greater than 0");
    if (max_retries < 0) throw ValueError("max_retries must be greater than or equal to 0");
}

std::vector<std::vector<Chunk>> VectorDBIndexer::_split_into_batches(std::vector<Chunk> full_list, long long batch_size) {
    std::vector<std::vector<Chunk>> batches;
    for (size_t i = 0; i < full_list.size(); i += batch_size) {
        size_t end = std::min(full_list.size(), i + static_cast<size_t>(batch_size));
        batches.emplace_back(std::make_move_iterator(full_list.begin() + i),
                             std::make_move_iterator(full_list.begin() + end));
    }
    return batches;
}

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
    if (vectors.size() != chunks.size())
        throw ValueError("The embedding invoker answered " + std::to_string(vectors.size()) + " vectors for " +
                         std::to_string(chunks.size()) + " chunks");
    WritePayload payload;
    payload.reserve(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) payload.emplace_back(chunks[i], std::move(vectors[i]));
    return payload;
}

long long VectorDBIndexer::_write_payload_with_retry(const WritePayload& payload, size_t chunk_count,
                                                     VectorCapability& vector_capability, long long max_retries,
                                                     const std::string& label) const {
    if (payload.empty()) return 0;
    long long attempts = std::max(max_retries, 1LL);
    for (long long a = 0;; ++a) {
        try {
            vector_capability.create_from_vector(payload);
            return static_cast<long long>(payload.size());
        } catch (const std::exception& e) {
            if (!is_retryable(e)) {
                logger_->error(qavo::support::pyfmt::format("Exception during batch processing: %s: %s",
                                                            {error_class_name(e), error_text(e)}),
                               error_class_name(e) + ": " + error_text(e));
                throw;
            }
            logger_->warningf("Attempt %d for %s (size: %d) failed with error: %s",
                              {a + 1, label, static_cast<long long>(chunk_count), error_text(e)});
            if (a + 1 >= attempts) throw;
        }
    }
}

long long VectorDBIndexer::_write_chunks_with_retry(const std::vector<Chunk>& chunks,
                                                    VectorCapability& vector_capability, long long max_retries,
                                                    const std::string& label) const {
    WritePayload payload = _build_write_payload(chunks, vector_capability);
    return _write_payload_with_retry(payload, chunks.size(), vector_capability, max_retries, label);
}

long long VectorDBIndexer::_process_batches(const std::vector<std::vector<Chunk>>& batches,
                                            VectorCapability& vector_capability, long long max_retries,
                                            long long& written) const {
    size_t chunk_count = 0;
    long long here = 0;
    for (size_t n = 0; n < batches.size(); ++n) {
        long long w = _write_chunks_with_retry(batches[n], vector_capability, max_retries,
                                               "batch #" + std::to_string(n + 1));
        here += w;
        written += w;
        chunk_count += batches[n].size();
    }
    if (chunk_count > 0 && here == 0)
        logger_->warningf("Wrote 0 records from %d chunks: every chunk was skipped.", {static_cast<long long>(chunk_count)});
    return here;
}

Value VectorDBIndexer::index_file_chunks(const Value& elements, const std::string& file_id, const Kwargs& kwargs) {
    const Value& em_invoker_kwargs = kwargs.at("em_invoker_kwargs");
    const Value& db_engine = kwargs.at("db_engine");
    const Value& db_config = kwargs.at("db_config");
    long long batch_size = int_kwarg(kwargs, "batch_size", DEFAULT_BATCH_SIZE);
    long long max_retries = int_kwarg(kwargs, "max_retries", DEFAULT_MAX_RETRIES);
    _validate_index_params(batch_size, max_retries);
    DataStorePtr store = _get_or_create_datastore_instance(em_invoker_kwargs, db_engine, db_config);
    auto capability = store->vector();

    long long written = 0;
    try {
        // Check, convert and embed everything first: a failure here leaves the file's
        // stored chunks untouched.
        std::vector<Chunk> chunks = Element::to_list_chunk(Element::from_list_dict(elements));
        for (const auto& chunk : chunks) {
            if (chunk.id.empty()) throw qavo::support::AttributeError("Missing required metadata field: 'chunk_id'");
            auto it = chunk.metadata.find("file_id");
            if (it == chunk.metadata.end() || !it->is_string() || it->get<std::string>() != file_id) {
                std::string found =
                    it == chunk.metadata.end() ? "no file_id" : "file_id " + qavo::support::pyfmt::repr(*it);
                return with_total(status(false, "Chunk '" + chunk.id + "' has " + found + ", not file_id '" + file_id +
                                                    "'; nothing was indexed."),
                                  0);
            }
        }
        stamp(chunks, em_invoker_kwargs);
        auto batches = _split_into_batches(std::move(chunks), batch_size);
        std::vector<WritePayload> payloads;
        payloads.reserve(batches.size());
        for (const auto& batch : batches) payloads.push_back(_build_write_payload(batch, *capability));

        logger_->infof("Cleaning up existing documents for file_id '%s'", {file_id});
        Value deleted = delete_file_chunks(file_id, store_kwargs(em_invoker_kwargs, db_engine, db_config));
        if (!deleted["success"].get<bool>())
            return with_total(status(false, deleted["error_message"].get<std::string>()), 0);

        logger_->infof("Split data into %d batches.", {static_cast<long long>(batches.size())});
        size_t chunk_count = 0;
        for (size_t n = 0; n < batches.size(); ++n) {
            written += _write_payload_with_retry(payloads[n], batches[n].size(), *capability, max_retries,
                                                 "batch #" + std::to_string(n + 1));
            chunk_count += batches[n].size();
        }
        if (chunk_count > 0 && written == 0)
            logger_->warningf("Wrote 0 records from %d chunks: every chunk was skipped.",
                              {static_cast<long long>(chunk_count)});
        logger_->infof("Finished indexing data for file_id '%s'", {file_id});
        return with_total(status(true, ""), written);
    } catch (const std::exception& e) {
        return with_total(status(false, error_text(e)), written);
    }
}

Value VectorDBIndexer::index_chunks(const Value& elements, const Kwargs& kwargs) {
    const Value& em_invoker_kwargs = kwargs.at("em_invoker_kwargs");
    const Value& db_engine = kwargs.at("db_engine");
    const Value& db_config = kwargs.at("db_config");
    long long batch_size = int_kwarg(kwargs, "batch_size", DEFAULT_BATCH_SIZE);
    long long max_retries = int_kwarg(kwargs, "max_retries", DEFAULT_MAX_RETRIES);
    _validate_index_params(batch_size, max_retries);
    DataStorePtr store = _get_or_create_datastore_instance(em_invoker_kwargs, db_engine, db_config);
    auto capability = store->vector();

    long long written = 0;
    try {
        std::vector<Element> parsed = Element::from_list_dict(elements);
        for (const auto& e : parsed) check_identity(e);
        std::vector<Chunk> chunks = Element::to_list_chunk(parsed);
        stamp(chunks, em_invoker_kwargs);
        auto batches = _split_into_batches(std::move(chunks), batch_size);
        logger_->infof("Split data into %d batches.", {static_cast<long long>(batches.size())});
        _process_batches(batches, *capability, max_retries, written);
        logger_->infof("Finished indexing %d records", {written});
        return with_total(status(true, ""), written);
    } catch (const std::exception& e) {
        return with_total(status(false, error_text(e)), written);
    }
}

Value VectorDBIndexer::index_chunk(const Value& element, const Kwargs& kwargs) {
    const Value& em_invoker_kwargs = kwargs.at("em_invoker_kwargs");
    const Value& db_engine = kwargs.at("db_engine");
    const Value& db_config = kwargs.at("db_config");
    long long max_retries = int_kwarg(kwargs, "max_retries", DEFAULT_MAX_RETRIES);
    DataStorePtr store = _get_or_create_datastore_instance(em_invoker_kwargs, db_engine, db_config);
    auto capability = store->vector();
    try {
        Element parsed = Element::from_dict(element);
        check_identity(parsed);
        std::vector<Chunk> chunks{parsed.to_chunk()};
        stamp(chunks, em_invoker_kwargs);
        const std::string id = chunks[0].id;
        long long written = _write_chunks_with_retry(chunks, *capability, max_retries, "chunk '" + id + "'");
        if (written == 0) throw ValueError("The write payload for chunk '" + id + "' is empty, so nothing was indexed.");
        return with_chunk_id(status(true, ""), id);
    } catch (const std::exception& e) {
        return with_chunk_id(status(false, error_text(e)), Value());
    }
}

Value VectorDBIndexer::get_file_chunks(const std::string& file_id, int page, int size, const Kwargs& kwargs) {
    if (size <= 0) throw ValueError("size must be greater than 0");
    if (page < 0) throw ValueError("page must be greater than or equal to 0");
    const Value& em_invoker_kwargs = kwargs.at("em_invoker_kwargs");
    const Value& db_engine = kwargs.at("db_engine");
    const Value& db_config = kwargs.at("db_config");
    DataStorePtr store = _get_or_create_datastore_instance(em_invoker_kwargs, db_engine, db_config);
    auto fulltext = store->fulltext();
    Filter filter = file_filter(file_id);
    ds::QueryOptions options;
    options.limit = size;
    options.offset = static_cast<int64_t>(page) * size;
    options.order_by = "metadata.order";
    std::vector<Chunk> chunks = fulltext->retrieve(filter, options);
    int64_t total = store->get_size(filter);
    int64_t total_pages = (total + size - 1) / size;
    Value pagination = Value::object();
    pagination["page"] = page;
    pagination["size"] = size;
    pagination["total_chunks"] = total;
    pagination["total_pages"] = total_pages;
    pagination["has_next"] = page < total_pages - 1;
    pagination["has_previous"] = page > 0;
    Value out = Value::object();
    out["chunks"] = Element::to_list_dict(Element::from_list_chunk(chunks));
    out["pagination"] = std::move(pagination);
    return out;
}

Value VectorDBIndexer::get_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) {
    const Value& em_invoker_kwargs = kwargs.at("em_invoker_kwargs");
    const Value& db_engine = kwargs.at("db_engine");
    const Value& db_config = kwargs.at("db_config");
    DataStorePtr store = _get_or_create_datastore_instance(em_invoker_kwargs, db_engine, db_config);
    auto fulltext = store->fulltext();
    ds::QueryOptions options;
    options.limit = 1;
    std::vector<Chunk> found = fulltext->retrieve(chunk_filter(chunk_id, file_id), options);
    if (found.empty()) return Value();
    return Element::from_chunk(found.front()).to_dict();
}

Value VectorDBIndexer::update_chunk(const Value& element, const Kwargs& kwargs) {
    const Value& em_invoker_kwargs = kwargs.at("em_invoker_kwargs");
    const Value& db_engine = kwargs.at("db_engine");
    const Value& db_config = kwargs.at("db_config");
    long long max_retries = int_kwarg(kwargs, "max_retries", DEFAULT_MAX_RETRIES);
    DataStorePtr store = _get_or_create_datastore_instance(em_invoker_kwargs, db_engine, db_config);
    auto capability = store->vector();
    try {
        Element parsed = Element::from_dict(element);
        Value meta = parsed.metadata->dump();
        Value chunk_id = meta.contains("chunk_id") ? meta["chunk_id"] : Value();
        Value file_id = meta.contains("file_id") ? meta["file_id"] : Value();
        if (is_falsy(chunk_id)) throw ValueError("Missing required metadata field: 'chunk_id'");
        if (is_falsy(file_id)) throw ValueError("Missing required metadata field: 'file_id'");
        std::string cid = id_text(chunk_id), fid = id_text(file_id);
        if (get_chunk(cid, fid, store_kwargs(em_invoker_kwargs, db_engine, db_config)).is_null())
            throw ValueError("Chunk not found for chunk_id '" + cid + "' and file_id '" + fid + "'");
        std::vector<Chunk> chunks{parsed.to_chunk()};
        stamp(chunks, em_invoker_kwargs);
        const std::string id = chunks[0].id;
        // Embedding first, then one write over the record's id: the old record stays
        // stored until the new one is in place.
        long long written = _write_chunks_with_retry(chunks, *capability, max_retries, "chunk '" + id + "'");
        if (written == 0) throw ValueError("The write payload for chunk '" + id + "' is empty, so nothing was indexed.");
        return with_chunk_id(status(true, ""), cid);
    } catch (const std::exception& e) {
        return with_chunk_id(status(false, error_text(e)), Value());
    }
}

Value VectorDBIndexer::update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                             const Value& metadata, const Kwargs& kwargs) {
    const Value& em_invoker_kwargs = kwargs.at("em_invoker_kwargs");
    const Value& db_engine = kwargs.at("db_engine");
    const Value& db_config = kwargs.at("db_config");
    DataStorePtr store = _get_or_create_datastore_instance(em_invoker_kwargs, db_engine, db_config);
    auto capability = store->vector();
    try {
        if (get_chunk(chunk_id, file_id, store_kwargs(em_invoker_kwargs, db_engine, db_config)).is_null())
            throw ValueError("Chunk not found for chunk_id '" + chunk_id + "' and file_id '" + file_id + "'");
        if (is_falsy(metadata)) return status(true, "");
        if (!metadata.is_object()) throw qavo::support::TypeError("metadata must be a map");
        Value patch = metadata;
        for (const auto& k : CHUNK_IDENTITY_METADATA_KEYS) patch.erase(k);
        if (patch.empty()) return status(true, "");
        Value update_values = Value::object();
        update_values[ds::CHUNK_KEYS::METADATA] = std::move(patch);
        capability->update(update_values, chunk_filter(chunk_id, file_id));
        return status(true, "");
    } catch (const std::exception& e) {
        return status(false, error_text(e));
    }
}

Value VectorDBIndexer::_vector_delete_by_filter(VectorCapability& vector_capability, const Filter& filters) const {
    std::optional<std::string> conflicts;
    if (dynamic_cast<ds::ElasticsearchVectorCapability*>(&vector_capability) ||
        dynamic_cast<ds::OpenSearchVectorCapability*>(&vector_capability))
        conflicts = "proceed";
    Value answer = vector_capability.delete_records(filters, conflicts);
    if (!answer.is_object()) return Value::object();
    Value out = Value::object();
    out["deleted"] = answer.contains("deleted") ? answer["deleted"] : Value();
    const Value vc = answer.contains("version_conflicts") ? answer["version_conflicts"] : Value();
    out["version_conflicts"] = vc.is_number() ? vc.get<long long>() : 0LL;
    return out;
}

Value VectorDBIndexer::delete_file_chunks(const std::string& file_id, const Kwargs& kwargs) {
    const Value& em_invoker_kwargs = kwargs.at("em_invoker_kwargs");
    const Value& db_engine = kwargs.at("db_engine");
    const Value& db_config = kwargs.at("db_config");
    long long max_retries = int_kwarg(kwargs, "max_retries", DEFAULT_MAX_RETRIES);
    if (max_retries < 0) throw ValueError("max_retries must be greater than or equal to 0");
    DataStorePtr store = _get_or_create_datastore_instance(em_invoker_kwargs, db_engine, db_config);
    auto capability = store->vector();
    try {
        Filter filter = file_filter(file_id);
        long long attempts = max_retries + 1;
        long long conflicts = 0;
        // Records that a concurrent write changed are skipped by a delete by query; the
        // delete is repeated so that no stale chunk of the file stays behind.
        for (long long attempt = 1; attempt <= attempts; ++attempt) {
            Value answer = _vector_delete_by_filter(*capability, filter);
            conflicts = answer.contains("version_conflicts") ? answer["version_conflicts"].get<long long>() : 0;
            if (conflicts == 0) {
                logger_->infof("Deleted documents for file_id '%s'", {file_id});
                return status(true, "");
            }
            logger_->warningf(
                "Delete-by-query completed for file_id '%s' (deleted=%s, version_conflicts=%s); some matching "
                "documents may remain due to conflicts='proceed'.",
                {file_id, answer.contains("deleted") ? answer["deleted"] : Value(), conflicts});
        }
        return status(false, "Delete for file_id '" + file_id + "' still had " + std::to_string(conflicts) +
                                 " version conflict(s) after " + std::to_string(attempts) + " attempt(s).");
    } catch (const ds::NotFoundError&) {
        logger_->infof("Index not found for file_id '%s', treating as successful deletion (nothing to delete)",
                       {file_id});
        return status(true, "");
    } catch (const std::exception& e) {
        return status(false, error_text(e));
    }
}

Value VectorDBIndexer::delete_chunk(const std::string& chunk_id, const std::string& file_id, const Kwargs& kwargs) {
    const Value& em_invoker_kwargs = kwargs.at("em_invoker_kwargs");
    const Value& db_engine = kwargs.at("db_engine");
    const Value& db_config = kwargs.at("db_config");
    DataStorePtr store = _get_or_create_datastore_instance(em_invoker_kwargs, db_engine, db_config);
    auto capability = store->vector();
    try {
        Value answer = _vector_delete_by_filter(*capability, chunk_filter(chunk_id, file_id));
        long long conflicts = answer.contains("version_conflicts") ? answer["version_conflicts"].get<long long>() : 0;
        if (conflicts > 0) {
            logger_->warningf(
                "Delete-by-query completed for chunk '%s' in file_id '%s' (deleted=%s, version_conflicts=%s); some "
                "matching documents may remain due to conflicts='proceed'.",
                {chunk_id, file_id, answer.contains("deleted") ? answer["deleted"] : Value(), conflicts});
            return status(false, "Delete skipped for chunk '" + chunk_id + "' in file_id '" + file_id + "' due to " +
                                     std::to_string(conflicts) +
                                     " version conflict(s); the chunk was concurrently modified and not deleted. "
                                     "Try again in a few seconds.");
        }
        logger_->infof("Deleted chunk '%s' for file_id '%s'", {chunk_id, file_id});
        return status(true, "");
    } catch (const ds::NotFoundError&) {
        logger_->infof(
            "Index not found for file_id '%s', treating as successful deletion for chunk_id '%s' (nothing to delete)",
            {file_id, chunk_id});
        return status(true, "");
    } catch (const std::exception& e) {
        return status(false, error_text(e));
    }
}

}  // namespace qavo_vodoziv::indexer::vector
