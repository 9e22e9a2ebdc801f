// Shared pieces of the search-store indexers.
#include "qavo_vodoziv/indexer/utils/indexer_common.hpp"

#include <algorithm>
#include <string_view>

#include "platform/qavo_datastore/registry.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::indexer {

namespace ds = qavo::platform::qavo_datastore;
namespace http = qavo::support::http;

const DataStoreMap& DEFAULT_DATA_STORE_MAP() {
    // A function-local static, built once on the first call and shared by every caller after that.
    static const DataStoreMap map = {
        {"chroma", ds::ChromaDataStore::data_store_class()},
        {"elasticsearch", ds::ElasticsearchDataStore::data_store_class()},
        {"opensearch", ds::OpenSearchDataStore::data_store_class()},
        // The embedded store, so that a caller without a search server needs no engine table.
        {"sqlite", ds::SQLiteDataStore::data_store_class()},
    };
    return map;
}

const ExceptionTypes& DEFAULT_RETRYABLE_EXCEPTIONS() {
    // Each exception type is paired with a display name; matches_any tests a caught exception
    // against this list.
    static const ExceptionTypes types = {
        exception_type<ds::StoreConnectionError>("ConnectionError"),
        exception_type<ds::StoreConnectionTimeout>("ConnectionTimeout"),
        exception_type<http::ConnectError>("ConnectError"),
        exception_type<http::ConnectTimeout>("ConnectTimeout"),
        exception_type<http::ReadTimeout>("TimeoutException"),
    };
    return types;
}

// The answer is a reference into kwargs, so it must not outlive kwargs. A missing name raises
// KeyError with a hint: db_engine lists the engines, db_config shows an example, and any other
// name gets the embedding-settings hint.
const qavo::support::Value& store_setting(const qavo::support::Kwargs& kwargs, const std::string& name,
                                          const DataStoreMap& engines) {
    if (const qavo::support::Value* v = kwargs.find(name)) return *v;
    std::string what;
    if (name == "db_engine") {
        what = "the store engine, one of";
        const char* sep = " ";
        // The comma expression appends first and then switches the separator, giving " 'a', 'b'"
        // with one leading space and no trailing comma.
        for (const auto& [engine, cls] : engines) what += sep + qavo::support::pyfmt::repr_str(engine), sep = ", ";
        what += " (with db_config, its settings)";
    } else if (name == "db_config") {
        what = "the store's settings, such as {'db_path': 'my.db'} for 'sqlite'";
    } else {
        what = "the embedding model's settings, such as {'model_id': 'openai/text-embedding-3-small'}";
    }
    throw qavo::support::KeyError(name + " is a required keyword argument: " + what);
}

// When embeddings is set, em_invoker_kwargs is looked up first, so its absence is reported before
// db_engine's. kBatches also reads batch_size and max_retries, kStore reads neither, and any other
// mode reads only max_retries. The pointers point into kwargs.
StoreCall read_store_call(const qavo::support::Kwargs& kwargs, const DataStoreMap& engines, bool embeddings,
                          CallReads reads) {
    StoreCall call;
    if (embeddings) call.em_invoker_kwargs = &store_setting(kwargs, "em_invoker_kwargs", engines);
    call.db_engine = &store_setting(kwargs, "db_engine", engines);
    call.db_config = &store_setting(kwargs, "db_config", engines);
    if (reads == CallReads::kBatches) call.batch_size = int_kwarg(kwargs, "batch_size", DEFAULT_BATCH_SIZE);
    if (reads != CallReads::kStore) call.max_retries = int_kwarg(kwargs, "max_retries", DEFAULT_MAX_RETRIES);
    return call;
}

// Rebuilds the keyword arguments from the settings that read_store_call looked up;
// em_invoker_kwargs is included only if it was read.
qavo::support::Kwargs StoreCall::store_kwargs() const {
    qavo::support::Kwargs kw;
    if (em_invoker_kwargs != nullptr) kw.set("em_invoker_kwargs", *em_invoker_kwargs);
    kw.set("db_engine", *db_engine);
    kw.set("db_config", *db_config);
    return kw;
}

std::string error_text(const std::exception& e) {
    // A KeyError's text is quoted, the way Python prints str() of a KeyError, for example
    // 'db_engine ...'.
    if (dynamic_cast<const qavo::support::KeyError*>(&e)) return qavo::support::pyfmt::repr_str(e.what());
    return e.what();
}

std::string error_class_name(const std::exception& e) {
    if (auto* err = dynamic_cast<const qavo::support::Error*>(&e)) return err->kind_name();
    return "Exception";
}

const qavo::support::Value& required_kwarg(const qavo::support::Kwargs& kwargs, const std::string& name) {
    return kwargs.at(name);
}

long long int_kwarg(const qavo::support::Kwargs& kwargs, const std::string& name, long long fallback) {
    const qavo::support::Value* v = kwargs.find(name);
    // A null value counts as absent and yields the fallback. A boolean, float or string raises
    // TypeError instead of being converted.
    if (v == nullptr || v->is_null()) return fallback;
    if (v->is_boolean() || !(v->is_number_integer() || v->is_number_unsigned()))
        throw qavo::support::TypeError(name + " must be an integer");
    return v->get<long long>();
}

// Follows Python truthiness: null, false, 0, 0.0, an empty string and an empty array or object are
// all falsy; any other value is truthy.
bool is_falsy(const qavo::support::Value& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() == 0;
    if (v.is_number_float()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return v.empty();
    return false;
}

std::string id_text(const qavo::support::Value& v) {
    return qavo::support::pyfmt::str(v);
}

using qavo::support::Value;
using qavo_vodoziv::model::Element;

Value status_map(bool success, const std::string& error_message) {
    Value v = Value::object();
    v["success"] = success;
    v["error_message"] = error_message;
    return v;
}

// Overwrites any "total" the answer already holds; with_chunk_id does the same for "chunk_id".
Value with_total(Value answer, long long total) {
    answer["total"] = total;
    return answer;
}

Value with_chunk_id(Value answer, const Value& chunk_id) {
    answer["chunk_id"] = chunk_id;
    return answer;
}

Filter file_filter(const std::string& file_id) { return ds::F::eq(METADATA_FILE_ID_KEY, file_id); }

Filter chunk_filter(const std::string& chunk_id, const std::string& file_id) {
    return ds::F::and_(ds::F::eq(METADATA_CHUNK_ID_KEY, chunk_id), ds::F::eq(METADATA_FILE_ID_KEY, file_id));
}

bool matches_any(const ExceptionTypes& types, const std::exception& e) {
    for (const auto& t : types)
        if (t.matches(e)) return true;
    return false;
}

// The chunks are moved into the batches. For example, five chunks with batch_size 2 give batches
// of 2, 2 and 1; an empty list gives no batches.
std::vector<std::vector<Chunk>> split_into_batches(std::vector<Chunk> full_list, long long batch_size) {
    std::vector<std::vector<Chunk>> batches;
    for (size_t i = 0; i < full_list.size(); i += batch_size) {
        size_t end = std::min(full_list.size(), i + static_cast<size_t>(batch_size));
        batches.emplace_back(std::make_move_iterator(full_list.begin() + i),
                             std::make_move_iterator(full_list.begin() + end));
    }
    return batches;
}

// chunk_id is checked before file_id. Because the test is falsiness, an id of 0 or "" counts as
// missing, the same as an absent one.
void check_chunk_identity(const Element& element) {
    Value chunk_id = element.metadata ? element.metadata->get("chunk_id") : Value();
    if (is_falsy(chunk_id)) throw qavo::support::ValueError("Missing required metadata field: 'chunk_id'");
    Value file_id = element.metadata ? element.metadata->get("file_id") : Value();
    if (is_falsy(file_id)) throw qavo::support::ValueError("Missing required metadata field: 'file_id'");
}

// The chunks are checked in order and the message describes the first mismatch. A chunk's empty id
// raises AttributeError before its file_id is looked at. A non-string file_id is a mismatch and is
// shown with repr, for example "has file_id 7". No chunks gives nullopt.
std::optional<std::string> foreign_chunk_message(const std::vector<Chunk>& chunks, const std::string& file_id) {
    for (const auto& chunk : chunks) {
        if (chunk.id.empty()) throw qavo::support::AttributeError("Missing required metadata field: 'chunk_id'");
        auto it = chunk.metadata.find("file_id");
        if (it == chunk.metadata.end() || !it->is_string() || it->get<std::string>() != file_id) {
            std::string found = it == chunk.metadata.end() ? "no file_id" : "file_id " + qavo::support::pyfmt::repr(*it);
            return "Chunk '" + chunk.id + "' has " + found + ", not file_id '" + file_id + "'; nothing was indexed.";
        }
    }
    return std::nullopt;
}

void check_page_args(int page, int size) {
    if (size <= 0) throw qavo::support::ValueError("size must be greater than 0");
    if (page < 0) throw qavo::support::ValueError("page must be greater than or equal to 0");
}

namespace {

/// Why the stored record `chunk` cannot be read back as an element (its metadata lacks a field
/// every element has, say: another program wrote it so), or nullopt. A store that can leaves
/// such a record out of its reads and counts, as one it cannot decode, so that a page keeps its
/// other records and the counts agree with what the pages give.
std::optional<std::string> no_element(const Chunk& chunk) {
    // What `Element::from_chunk` asks of the metadata, looked at without copying it (a count
    // looks at every record of a file); only a record that fails it is converted, for its error.
    const Value& m = chunk.metadata;
    // The fast path: the three keys must all be strings, and the structure key, when present, must
    // be a string. A record that passes is accepted without copying or converting it.
    if (m.is_object()) {
        bool fits = true;
        for (const char* key : {"source", "source_type", "loaded_datetime"}) {
            const auto it = m.find(key);
            fits = fits && it != m.end() && it->is_string();
        }
        const auto structure = m.find(model::STRUCTURE_METADATA_KEY);
        if (fits && (structure == m.end() || structure->is_string())) return std::nullopt;
    }
    // Only a record that fails the fast path is converted, so that its own error text can be
    // reported. An exception that is not a qavo Error is not caught here and propagates.
    try {
        (void)Element::from_chunk(chunk);
        return std::nullopt;
    } catch (const qavo::support::Error& e) {
        std::string why;
        // Joins the lines of the message, each stripped of its leading spaces, with "; ". For
        // example, "bad\n  no source" becomes "bad; no source".
        for (std::string_view rest = e.message(); !rest.empty();) {
            const size_t end = std::min(rest.find('\n'), rest.size());
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            if (!line.empty()) why += (why.empty() ? "" : "; ") + std::string(line);
        }
        return "it is no element: " + why;
    }
}

}  // namespace

Value read_file_chunks_page(BaseDataStore& store, const std::string& file_id, int page, int size,
                            bool count_short_first_page) {
    Filter filter = file_filter(file_id);
    ds::QueryOptions options;
    options.limit = size;
    // The offset is widened to 64 bits before the multiply, so a large page times size does not
    // overflow int.
    options.offset = static_cast<int64_t>(page) * size;
    options.order_by = "metadata.order";
    options.check = no_element;
    std::vector<Chunk> chunks = store.fulltext()->retrieve(filter, options);
    // A short first page already holds the whole file, so its length is used as the total and the
    // count query is skipped; count_short_first_page forces the query anyway. For example, size 10
    // with 3 chunks returned gives total 3.
    int64_t total = (!count_short_first_page && page == 0 && static_cast<int64_t>(chunks.size()) < size)
                        ? static_cast<int64_t>(chunks.size())
                        : store.get_size_checked(filter, no_element);
    return chunk_page(Element::to_list_dict(Element::from_list_chunk(chunks)), page, size, total);
}

Value chunk_page(Value chunks, long long page, long long size, long long total) {
    // Ceiling division, for example total 25 with size 10 gives 3 pages, and has_next holds on
    // pages 0 and 1. A total of 0 gives 0 pages and has_next false. The division needs size above
    // zero, which check_page_args enforces.
    const long long total_pages = (total + size - 1) / size;
    Value pagination = Value::object();
    pagination["page"] = page;
    pagination["size"] = size;
    pagination["total_chunks"] = total;
    pagination["total_pages"] = total_pages;
    pagination["has_next"] = page < total_pages - 1;
    pagination["has_previous"] = page > 0;
    Value out = Value::object();
    out["chunks"] = std::move(chunks);
    out["pagination"] = std::move(pagination);
    return out;
}

// Returns a null Value when no readable record matches both ids. Records that no_element rejects
// are not returned by the query.
Value read_chunk(BaseDataStore& store, const std::string& chunk_id, const std::string& file_id) {
    ds::QueryOptions options;
    options.limit = 1;
    options.check = no_element;
    std::vector<Chunk> found = store.fulltext()->retrieve(chunk_filter(chunk_id, file_id), options);
    if (found.empty()) return Value();
    return Element::from_chunk(found.front()).to_dict();
}

// A store answer that is not an object gives an empty summary. Otherwise "deleted" is passed
// through (null when absent), and a missing or non-numeric version_conflicts becomes 0.
Value delete_summary(BaseCapability& capability, const Filter& filters, const std::optional<std::string>& conflicts) {
    Value answer = capability.delete_records(filters, conflicts);
    if (!answer.is_object()) return Value::object();
    Value out = Value::object();
    out["deleted"] = answer.contains("deleted") ? answer["deleted"] : Value();
    const Value vc = answer.contains("version_conflicts") ? answer["version_conflicts"] : Value();
    out["version_conflicts"] = vc.is_number() ? vc.get<long long>() : 0LL;
    return out;
}

// Expects a summary from delete_summary, where version_conflicts is always numeric.
long long conflicts_of(const Value& summary) {
    return summary.contains("version_conflicts") ? summary["version_conflicts"].get<long long>() : 0;
}

Value deleted_of(const Value& summary) { return summary.contains("deleted") ? summary["deleted"] : Value(); }

Value delete_file_with_retries(const std::function<Value()>& delete_once, const std::string& file_id,
                               long long max_retries, const qavo::platform::qavo_core::LoggerPtr& logger,
                               const std::function<void(long long, long long, const Value&, long long)>& warn) {
    // max_retries counts repeats after the first attempt, so 2 gives 3 attempts. warn runs after
    // every attempt that saw conflicts, the last one included, before the failure status is
    // returned with the final count.
    long long attempts = max_retries + 1;
    long long conflicts = 0;
    // Records that a concurrent write changed are skipped by a delete by query; the
    // delete is repeated so that no stale chunk of the file stays behind.
    for (long long attempt = 1; attempt <= attempts; ++attempt) {
        Value summary = delete_once();
        conflicts = conflicts_of(summary);
        if (conflicts == 0) {
            logger->infof("Deleted documents for file_id '%s'", {file_id});
            return status_map(true, "");
        }
        warn(attempt, attempts, summary, conflicts);
    }
    return status_map(false, "Delete for file_id '" + file_id + "' still had " + std::to_string(conflicts) +
                                 " version conflict(s) after " + std::to_string(attempts) + " attempt(s).");
}

// Only builds the failure status; it does not delete anything or try again.
Value chunk_delete_conflict_status(const std::string& chunk_id, const std::string& file_id, long long conflicts) {
    return status_map(false, "Delete skipped for chunk '" + chunk_id + "' in file_id '" + file_id + "' due to " +
                                 std::to_string(conflicts) +
                                 " version conflict(s); the chunk was concurrently modified and not deleted. "
                                 "Try again in a few seconds.");
}

}  // namespace qavo_vodoziv::indexer
