// Builds a search store wired to an embedding invoker, and strips secrets from embedding
// settings before they are stored beside chunks.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "platform/qavo_datastore/data_store.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "support/core/value.hpp"

namespace qavo_vodoziv::indexer::vector::utils {

using qavo::platform::qavo_datastore::DataStoreClass;
using qavo::platform::qavo_datastore::DataStorePtr;
using qavo::platform::qavo_datastore::Signature;
using qavo::platform::qavo_inference::EMInvokerPtr;
using qavo::support::Value;

/// A copy of the embedding settings without anything secret, at every depth: credentials,
/// API keys, keys, tokens, secrets, passwords and authorization headers are removed; every
/// other entry is kept. The input is not changed.
Value redact_em_invoker_kwargs(const Value& em_invoker_kwargs);

/// True for a settings key that holds a secret (see `redact_em_invoker_kwargs`).
bool is_secret_key(const std::string& key);

/// Checks `db_config` against the store class, constructs the store and sets up its vector
/// capability (which receives `em_invoker`) and its full-text capability.
DataStorePtr create_datastore_instance(const EMInvokerPtr& em_invoker, const Value& db_config,
                                       const DataStoreClass& data_store_class);

/// ValueError when the class has no `with_vector` or the configuration holds keys that
/// neither the constructor nor `with_vector` accepts.
void _validate_datastore_kwargs(const DataStoreClass& data_store_class, const Value& db_config);

/// (accepts free keyword arguments, valid names less `self`).
std::pair<bool, std::set<std::string>> _analyze_signature(const Signature& method);

}  // namespace qavo_vodoziv::indexer::vector::utils
