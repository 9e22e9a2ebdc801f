// What the two search-store indexers share: error-type lists, the engine table, the text of
// an error as callers read it, and the identity keys of a chunk.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_datastore/data_store.hpp"
#include "support/kwargs.hpp"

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

/// "chroma", "elasticsearch" and "opensearch" (one shared table).
const DataStoreMap& DEFAULT_DATA_STORE_MAP();
/// Connection errors and time-outs of the stores and of the HTTP client.
const ExceptionTypes& DEFAULT_RETRYABLE_EXCEPTIONS();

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
