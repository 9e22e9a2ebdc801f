// Frozen settings and keyword filtering.
#include "qavo_vodoziv/indexer/utils/utils.hpp"

#include <algorithm>
#include <map>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::indexer::utils {
namespace {

using qavo::platform::qavo_datastore::ParamKind;

// Rebuilds objects with their keys inserted in sorted order (through the std::map) and recurses
// into children, while arrays keep their order and scalars return unchanged; for example
// {"b":1,"a":[{"d":2,"c":3}]} becomes {"a":[{"c":3,"d":2}],"b":1}.
Value canonicalise(const Value& v) {
    if (v.is_object()) {
        std::map<std::string, const Value*> sorted;
        for (auto it = v.begin(); it != v.end(); ++it) sorted.emplace(it.key(), &it.value());
        Value out = Value::object();
        for (const auto& [k, child] : sorted) out[k] = canonicalise(*child);
        return out;
    }
    if (v.is_array()) {
        Value out = Value::array();
        for (const auto& item : v) out.push_back(canonicalise(item));
        return out;
    }
    return v;
}

}  // namespace

// Equality and hashing both go through the compact dump text, so equal frozen values hash alike;
// the replace handler turns invalid UTF-8 into replacement characters instead of throwing.
Hashable::Hashable(Value canonical) : canonical_(std::move(canonical)) {
    text_ = canonical_.dump(-1, ' ', false, Value::error_handler_t::replace);
    hash_ = std::hash<std::string>{}(text_);
}

Hashable dict_to_hashable(const Value& dict_obj) { return Hashable(canonicalise(dict_obj)); }

Value hashable_to_dict(const Hashable& hashable) { return hashable.canonical(); }

std::pair<Signature, std::set<std::string>> _get_signature_and_valid_params(const Signature& target) {
    // "self" is dropped only for constructors or bound targets; elsewhere it counts as an ordinary
    // parameter name.
    bool skip_self = target.is_constructor || target.bound;
    std::set<std::string> valid;
    for (const auto& p : target.params)
        if (!(skip_self && p.name == "self")) valid.insert(p.name);
    return {target, valid};
}

std::set<std::string> _get_required_params(const Signature& signature, const std::set<std::string>& valid_params) {
    std::set<std::string> required;
    for (const auto& p : signature.params) {
        // Names left out of the valid set, such as a skipped "self", are never required.
        if (!valid_params.count(p.name)) continue;
        if (p.has_default || p.kind == ParamKind::VarPositional || p.kind == ParamKind::VarKeyword) continue;
        required.insert(p.name);
    }
    return required;
}

std::string format_name_set(const std::set<std::string>& names) {
    // Empty gives Python's "set()", since "{}" would read as a dict.
    if (names.empty()) return "set()";
    std::string out = "{";
    bool first = true;
    for (const auto& n : names) {
        if (!first) out += ", ";
        first = false;
        out += qavo::support::pyfmt::repr_str(n);
    }
    return out + "}";
}

Kwargs filter_kwargs_by_signature(const Signature& target, const Kwargs& kwargs) {
    auto [signature, valid] = _get_signature_and_valid_params(target);
    std::set<std::string> required = _get_required_params(signature, valid);
    std::set<std::string> provided(kwargs.names().begin(), kwargs.names().end());
    std::set<std::string> missing;
    for (const auto& r : required)
        if (!provided.count(r)) missing.insert(r);
    // With required {a, b} and provided {b, x}, the message reads "Missing required parameters:
    // {'a'}. Required parameters: {'a', 'b'}, Provided: {'b', 'x'}".
    if (!missing.empty())
        throw qavo::support::ValueError("Missing required parameters: " + format_name_set(missing) +
                                        ". Required parameters: " + format_name_set(required) +
                                        ", Provided: " + format_name_set(provided));
    Kwargs out;
    // Undeclared names are dropped silently; a plain value is looked up before a handle of the
    // same name.
    for (const auto& name : kwargs.names()) {
        if (!valid.count(name)) continue;
        if (const Value* v = kwargs.find(name)) out.set(name, *v);
        else if (const auto* h = kwargs.find_handle(name)) out.set_handle(name, *h);
    }
    return out;
}

Kwargs filter_kwargs_by_signature(const DataStoreClass& target, const Kwargs& kwargs) {
    return filter_kwargs_by_signature(target.init, kwargs);
}

}  // namespace qavo_vodoziv::indexer::utils
