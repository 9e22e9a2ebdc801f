// Store construction for the vector indexer and the redaction of embedding settings.
#include "qavo_vodoziv/indexer/vector/utils/vector_db_utils.hpp"

#include <algorithm>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/indexer/utils/utils.hpp"
#include "support/core/errors.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::indexer::vector::utils {
namespace {

using qavo::platform::qavo_core::LoggerManager;
using qavo::platform::qavo_core::LoggerPtr;

// Created on first call as a function-local static, so every helper in this file logs through the
// same named logger.
const LoggerPtr& module_logger() {
    static LoggerPtr logger = LoggerManager().get_logger("qavo_vodoziv.indexer.vector.utils.vector_db_utils");
    return logger;
}

// The size guard keeps the compare offset from going below zero; for example, "id" tested against
// "_key" is false without any comparison.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Rebuilds objects and arrays depth-first. An object entry whose key is_secret_key flags is
// dropped with everything beneath it, and scalars are copied through. Objects inside arrays are
// walked too, so {"h":[{"token":"x","m":1}]} becomes {"h":[{"m":1}]}.
Value redact(const Value& v) {
    if (v.is_object()) {
        Value out = Value::object();
        for (auto it = v.begin(); it != v.end(); ++it)
            if (!is_secret_key(it.key())) out[it.key()] = redact(it.value());
        return out;
    }
    if (v.is_array()) {
        Value out = Value::array();
        for (const auto& item : v) out.push_back(redact(item));
        return out;
    }
    return v;
}

}  // namespace

// The key is first lower-cased, with '-' and ' ' turned into '_', so "API-Key" and "api key" both
// become "api_key". Three tests then run in order: a whole-key match against short words, a
// substring match against longer words, and the suffixes "_key", "_token" and "_secret".
bool is_secret_key(const std::string& key) {
    std::string k;
    k.reserve(key.size());
    for (unsigned char c : key) k.push_back(c == '-' || c == ' ' ? '_' : static_cast<char>(std::tolower(c)));
    // Short words match only as the whole key, so "keyword" or "author" pass this test while
    // "auth" alone is removed.
    static const char* exact[] = {"key", "keys", "token", "tokens", "secret", "secrets", "auth", "bearer", "pwd", "passwd"};
    for (const char* e : exact)
        if (k == e) return true;
    // These match anywhere in the key, so "db_password_hash" or "x_authorization_header" are
    // flagged.
    static const char* parts[] = {"credential", "password", "secret", "authorization", "api_key", "apikey",
                                  "access_token", "refresh_token", "private_key", "passphrase"};
    for (const char* p : parts)
        if (k.find(p) != std::string::npos) return true;
    // Catches compound names not listed above, such as "service_key" or "session_token"; "keymap"
    // is kept.
    return ends_with(k, "_key") || ends_with(k, "_token") || ends_with(k, "_secret");
}

// Only the top level must be a map, and a TypeError is thrown otherwise before anything is copied.
// Nested values of any type are then walked by redact.
Value redact_em_invoker_kwargs(const Value& em_invoker_kwargs) {
    if (!em_invoker_kwargs.is_object()) throw qavo::support::TypeError("em_invoker_kwargs must be a map");
    return redact(em_invoker_kwargs);
}

// The parameter names come back without "self", so "self" can never count as a valid configuration
// key.
std::pair<bool, std::set<std::string>> _analyze_signature(const Signature& method) {
    std::set<std::string> names;
    for (const auto& p : method.params)
        if (p.name != "self") names.insert(p.name);
    return {method.accepts_var_keyword(), names};
}

void _validate_datastore_kwargs(const DataStoreClass& data_store_class, const Value& db_config) {
    auto [init_var_kw, init_names] = _analyze_signature(data_store_class.init);
    // with_vector is checked for presence before its signature is read, because the next line
    // dereferences it.
    if (!data_store_class.with_vector)
        throw qavo::support::ValueError(data_store_class.name + " must have a 'with_vector' method");
    auto [vector_var_kw, vector_names] = _analyze_signature(*data_store_class.with_vector);
    // If either the constructor or with_vector takes free keyword arguments, every key is accepted
    // and the check ends after a debug message.
    if (init_var_kw || vector_var_kw) {
        module_logger()->debugf("Data store class %s or with_vector() method accepts **kwargs", {data_store_class.name});
        return;
    }
    // A key is valid when either signature names it. All invalid keys are gathered into a
    // std::set, so each is named once, and the error also lists both sets of valid names.
    std::set<std::string> extra;
    for (auto it = db_config.begin(); it != db_config.end(); ++it)
        if (!init_names.count(it.key()) && !vector_names.count(it.key())) extra.insert(it.key());
    if (!extra.empty())
        throw qavo::support::ValueError(
            "Invalid parameters for " + data_store_class.name + " or with_vector(): " +
            indexer::utils::format_name_set(extra) + ". Valid parameters for datastore class: " +
            indexer::utils::format_name_set(init_names) +
            ". Valid parameters for with_vector(): " + indexer::utils::format_name_set(vector_names));
}

DataStorePtr create_datastore_instance(const EMInvokerPtr& em_invoker, const Value& db_config,
                                       const DataStoreClass& data_store_class) {
    if (!db_config.is_object()) throw qavo::support::TypeError("db_config must be a map");
    // Works on a copy so the caller's map is left unchanged. Any "em_invoker" in the configuration
    // is dropped, so the invoker passed in is the one used.
    Value config = db_config;
    config.erase("em_invoker");
    // working holds the plain settings plus the invoker as a typed handle. The constructor,
    // with_vector and with_fulltext each take from it the arguments their own signature names.
    qavo::support::Kwargs working(config);
    working.set_handle<qavo::platform::qavo_inference::BaseEMInvoker>("em_invoker", em_invoker);

    Value checked = config;
    checked["em_invoker"] = nullptr;  // the key takes part in the check like any other
    // If neither signature names em_invoker and neither takes free keywords, this throws a
    // ValueError that lists em_invoker among the invalid keys.
    _validate_datastore_kwargs(data_store_class, checked);

    // The capabilities are set on the constructed store, so construction must come first.
    // with_vector is known to be present here because the validation above passed.
    auto store = data_store_class.construct(indexer::utils::filter_kwargs_by_signature(data_store_class.init, working));
    // The signatures are copied before bound is set, so the class's own entries stay as they are.
    Signature with_vector = *data_store_class.with_vector;
    with_vector.bound = true;
    store->with_vector(indexer::utils::filter_kwargs_by_signature(with_vector, working));
    // with_fulltext is held by value and needs no presence check; it receives whatever subset of
    // working its signature names.
    Signature with_fulltext = data_store_class.with_fulltext;
    with_fulltext.bound = true;
    store->with_fulltext(indexer::utils::filter_kwargs_by_signature(with_fulltext, working));
    return store;
}

}  // namespace qavo_vodoziv::indexer::vector::utils
