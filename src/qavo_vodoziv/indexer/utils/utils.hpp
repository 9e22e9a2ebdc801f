// Frozen settings for cache keys and keyword filtering against declared parameter lists.
#pragma once

#include <set>
#include <string>
#include <utility>

#include "platform/qavo_datastore/data_store.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::indexer::utils {

using qavo::platform::qavo_datastore::DataStoreClass;
using qavo::platform::qavo_datastore::Signature;
using qavo::support::Kwargs;
using qavo::support::Value;

/// The immutable image of a settings value: maps compare equal whatever the order of their
/// keys, lists keep their order. Usable as (part of) a cache key.
class Hashable {
public:
    Hashable() = default;
    explicit Hashable(Value canonical);
    const Value& canonical() const { return canonical_; }
    /// The canonical text (maps with sorted keys), equal for equal frozen values.
    const std::string& text() const { return text_; }
    size_t hash() const { return hash_; }
    bool operator==(const Hashable& other) const { return text_ == other.text_; }

private:
    Value canonical_;
    std::string text_;
    size_t hash_ = 0;
};

/// Freezes a map (or list, or scalar) recursively.
Hashable dict_to_hashable(const Value& dict_obj);
/// Thaws a frozen value back into a map (keys in sorted order), list or scalar.
Value hashable_to_dict(const Hashable& hashable);

/// The parameter list of a target and its valid names (every name less the receiver `self`
/// of a constructor or bound operation).
std::pair<Signature, std::set<std::string>> _get_signature_and_valid_params(const Signature& target);
/// The valid names without a default that are neither free positional nor free keyword.
std::set<std::string> _get_required_params(const Signature& signature, const std::set<std::string>& valid_params);

/// The entries of `kwargs` (values and handles) whose names the target declares, in the
/// order of `kwargs`. ValueError "Missing required parameters: ..." when a required
/// parameter has no entry.
Kwargs filter_kwargs_by_signature(const Signature& target, const Kwargs& kwargs);
/// The same for a store class: its constructor's parameter list.
Kwargs filter_kwargs_by_signature(const DataStoreClass& target, const Kwargs& kwargs);

/// Python's text of a set of names: {'a', 'b'} (sorted), or set() when empty.
std::string format_name_set(const std::set<std::string>& names);

}  // namespace qavo_vodoziv::indexer::utils

template <>
struct std::hash<qavo_vodoziv::indexer::utils::Hashable> {
    size_t operator()(const qavo_vodoziv::indexer::utils::Hashable& h) const { return h.hash(); }
};
