// What the two search-store indexers share: error-type lists, the engine table, the text of
// an error as callers read it, and the identity keys of a chunk.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/data_store.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::indexer {

using qavo::platform::qavo_datastore::DataStoreClassPtr;

/// An error type the write retries catch: a name and a test for instances of it.
struct ExceptionType {
    std::string name;
    std::function<bool(const std::exception&)> matches;
};
using ExceptionTypes = std::vector<ExceptionType>;

template <class T>
ExceptionType exception_type(std::string name) {
    return {std::move(name), [](const std::exception& e) { return dynamic_cast<const T*>(&e) != nullptr; }};
}

/// Engine name to store class.
using DataStoreMap = std::map<std::string, DataStoreClassPtr>;

inline constexpr int DEFAULT_BATCH_SIZE = 100;
inline constexpr int DEFAULT_MAX_RETRIES = 3;
inline constexpr long long DEFAULT_CACHE_SIZE = 128;
inline const std::string METADATA_FILE_ID_KEY = "metadata.file_id";
inline const std::string METADATA_CHUNK_ID_KEY = "metadata.chunk_id";
inline const std::vector<std::string> CHUNK_IDENTITY_METADATA_KEYS = {"chunk_id", "file_id"};

/// "chroma", "elasticsearch", "opensearch" and "sqlite" (one shared table).
const DataStoreMap& DEFAULT_DATA_STORE_MAP();
/// Connection errors and time-outs of the stores and of the HTTP client.
const ExceptionTypes& DEFAULT_RETRYABLE_EXCEPTIONS();

/// The store setting `name` of an indexer call ("db_engine", "db_config" or
/// "em_invoker_kwargs"). A missing one is a KeyError that names it and says what it holds: for
/// the engine, the engines of `engines`.
const qavo::support::Value& store_setting(const qavo::support::Kwargs& kwargs, const std::string& name,
                                          const DataStoreMap& engines);

/// What an indexer call reads from its keyword arguments besides the store settings.
enum class CallReads {
    kStore,           ///< nothing more
    kRetries,         ///< "max_retries", taken as given
    kCheckedRetries,  ///< "max_retries", which the indexer refuses when negative
    kBatches,         ///< "batch_size" and "max_retries", which the indexer checks
};

/// The settings an indexer call reads before it touches a store, in the order they are read (so
/// that a KeyError or TypeError names the first one wrong): "em_invoker_kwargs" (the vector
/// indexer's), "db_engine" and "db_config", then "batch_size" and "max_retries" where the call
/// takes them (their defaults otherwise). The settings point into the call's keyword arguments.
struct StoreCall {
    const qavo::support::Value* em_invoker_kwargs = nullptr;  ///< null when not read
    const qavo::support::Value* db_engine = nullptr;
    const qavo::support::Value* db_config = nullptr;
    long long batch_size = DEFAULT_BATCH_SIZE;
    long long max_retries = DEFAULT_MAX_RETRIES;
    /// The store the settings name, once the indexer has opened it.
    qavo::platform::qavo_datastore::DataStorePtr store;

    /// The store settings as the keyword arguments of a nested call on the same store (the
    /// file's delete before a write, the lookup before an update).
    qavo::support::Kwargs store_kwargs() const;
};

/// Reads the settings of a call that `reads` names (with `em_invoker_kwargs` first when
/// `embeddings`); a missing store setting is the KeyError of `store_setting`.
StoreCall read_store_call(const qavo::support::Kwargs& kwargs, const DataStoreMap& engines, bool embeddings,
                          CallReads reads);

/// The error's text as the caller's language shows it (a key error shows its key quoted).
std::string error_text(const std::exception& e);
/// The error's class name ("ValueError", "ConnectionError", ...).
std::string error_class_name(const std::exception& e);

/// The value of a required keyword argument; KeyError naming it when absent.
const qavo::support::Value& required_kwarg(const qavo::support::Kwargs& kwargs, const std::string& name);
/// An optional integer keyword argument (the default when absent or null).
long long int_kwarg(const qavo::support::Kwargs& kwargs, const std::string& name, long long fallback);

/// True for null, false, 0, "" and empty containers (Python's falsiness).
bool is_falsy(const qavo::support::Value& v);
/// A metadata value as id text: strings as they are, other values as JSON text.
std::string id_text(const qavo::support::Value& v);

}  // namespace qavo_vodoziv::indexer

// Operations both search-store indexers run the same way on a store or capability.
namespace qavo_vodoziv::indexer {

using qavo::platform::qavo_core::Chunk;
using qavo::platform::qavo_datastore::BaseCapability;
using qavo::platform::qavo_datastore::BaseDataStore;
using qavo::platform::qavo_datastore::Filter;

/// {"success": success, "error_message": error_message}.
qavo::support::Value status_map(bool success, const std::string& error_message);
/// `answer` with "total" set.
qavo::support::Value with_total(qavo::support::Value answer, long long total);
/// `answer` with "chunk_id" set.
qavo::support::Value with_chunk_id(qavo::support::Value answer, const qavo::support::Value& chunk_id);
/// Records of one file.
Filter file_filter(const std::string& file_id);
/// The record of one chunk of one file.
Filter chunk_filter(const std::string& chunk_id, const std::string& file_id);
/// True when `e` is an instance of one of `types`.
bool matches_any(const ExceptionTypes& types, const std::exception& e);
/// Consecutive groups of at most `batch_size` chunks.
std::vector<std::vector<Chunk>> split_into_batches(std::vector<Chunk> full_list, long long batch_size);
/// ValueError naming the first of `chunk_id` and `file_id` that the element's metadata lacks.
void check_chunk_identity(const qavo_vodoziv::model::Element& element);
/// Checks the chunks of one file before anything is written: AttributeError for a chunk
/// without id; the failure message for the first chunk of another (or no) file.
std::optional<std::string> foreign_chunk_message(const std::vector<Chunk>& chunks, const std::string& file_id);

/// ValueError for a size below 1 or a negative page.
void check_page_args(int page, int size);
/// One page of a file's chunks in `metadata.order`, with its pagination map. With
/// `count_short_first_page` false, a first page that is not full gives the total itself. A stored
/// record that is no element (another program wrote it without a field every element has) is
/// left out, with a warning, where the store can, and the counts count only what pages give.
qavo::support::Value read_file_chunks_page(BaseDataStore& store, const std::string& file_id, int page, int size,
                                           bool count_short_first_page);
/// {"chunks": chunks, "pagination": {...}}: page `page` of `size` chunks out of `total`, its
/// page count, and whether pages follow or come before it (`size` above 0).
qavo::support::Value chunk_page(qavo::support::Value chunks, long long page, long long size, long long total);
/// The element map of one chunk, or null when it is not stored (or, with a warning, when the
/// store holds it but it is no element, as for a page).
qavo::support::Value read_chunk(BaseDataStore& store, const std::string& chunk_id, const std::string& file_id);

/// Deletes by filter and answers {"deleted", "version_conflicts" (an integer)}, or an empty
/// map when the store answered no map.
qavo::support::Value delete_summary(BaseCapability& capability, const Filter& filters,
                                    const std::optional<std::string>& conflicts);
/// The version conflicts of a delete summary (0 when absent).
long long conflicts_of(const qavo::support::Value& summary);
/// The deleted count of a delete summary (null when absent).
qavo::support::Value deleted_of(const qavo::support::Value& summary);

/// Repeats `delete_once` up to `max_retries + 1` times while it reports version conflicts,
/// calling `warn(attempt, attempts, summary, conflicts)` after each conflicted attempt.
qavo::support::Value delete_file_with_retries(
    const std::function<qavo::support::Value()>& delete_once, const std::string& file_id, long long max_retries,
    const qavo::platform::qavo_core::LoggerPtr& logger,
    const std::function<void(long long, long long, const qavo::support::Value&, long long)>& warn);
/// The failure map of a chunk delete that the store skipped for version conflicts.
qavo::support::Value chunk_delete_conflict_status(const std::string& chunk_id, const std::string& file_id,
                                                  long long conflicts);

}  // namespace qavo_vodoziv::indexer
