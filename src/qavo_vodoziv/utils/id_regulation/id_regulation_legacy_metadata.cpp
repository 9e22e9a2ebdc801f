// The superseded amended-regulation key: current key first, old key with a warning.
#include "qavo_vodoziv/utils/id_regulation/id_regulation_legacy_metadata.hpp"

#include <mutex>
#include <set>

#include "platform/qavo_core/logger.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::utils::id_regulation {

using qavo::support::Value;

namespace {

// The logger is looked up once, on first use, and every later report reuses it.
const qavo::platform::qavo_core::LoggerPtr& logger() {
    static const auto log =
        qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.utils.id_regulation_legacy_metadata");
    return log;
}

// g_mutex guards both the set of already-logged legacy keys and the warning sink.
std::mutex g_mutex;
std::set<std::string>& reported_legacy_keys() {
    // The set is created with new and never deleted, so it outlives static destruction and a
    // report made late in process shutdown still finds it.
    static auto* keys = new std::set<std::string>();
    return *keys;
}
// The sink is allocated the same way as the key set. It stays empty, and so is skipped, until
// set_deprecation_warning_sink installs one.
DeprecationWarningSink& warning_sink() {
    static auto* sink = new DeprecationWarningSink();
    return *sink;
}

// Python-style truthiness: null, false, a zero number, "" and an empty array or object are empty.
// Any other kind counts as present.
bool is_empty(const Value& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() == 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() == 0;
    if (v.is_number_float()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return v.empty();
    return false;
}

}  // namespace

MetadataKeyName metadata_key_name(std::string_view key) {
    return {std::string(key), qavo::support::pyfmt::repr_str(key)};
}

MetadataKeyName metadata_key_name(RegulationParserMetadataKey key) {
    std::string value(enum_value(key));
    return {value, "<" + std::string(StrEnumTraits<RegulationParserMetadataKey>::kName) + "." +
                       std::string(enum_name(key)) + ": " + qavo::support::pyfmt::repr_str(value) + ">"};
}

void set_deprecation_warning_sink(DeprecationWarningSink sink) {
    std::lock_guard lock(g_mutex);
    warning_sink() = std::move(sink);
}

Value detail::coerce_to_id_list(const Value& value) {
    Value out = Value::array();
    // The emptiness test runs before the type test, so 0 or false yields [] instead of a
    // TypeError. A non-zero number reaches the throw below.
    if (is_empty(value)) return out;
    if (value.is_string()) {
        out.push_back(value);
    } else if (value.is_array()) {
        for (const Value& entry : value) out.push_back(entry);
    } else if (value.is_object()) {
        // An object contributes its keys, not its values. For example, {"a": 1, "b": 2} gives
        // ["a", "b"].
        for (const auto& [key, _] : value.items()) out.push_back(key);
    } else {
        throw qavo::support::TypeError("'" + qavo::support::pyfmt::type_name(value) + "' object is not iterable");
    }
    return out;
}

void detail::report_legacy_key(const MetadataKeyName& legacy_key, const MetadataKeyName& current_key) {
    std::string message = "Metadata key " + legacy_key.repr +
                          " is deprecated and will stop being read in a future release; it was superseded by " +
                          current_key.repr +
                          ". This metadata was produced by an older version of RAZovivadidaVadadu -- re-parse the "
                          "source document, or migrate the stored metadata, to keep its value from being dropped "
                          "once the fallback is removed.";
    // The sink is copied under the lock and called outside it. A sink that raises, or that
    // installs a new sink, therefore never runs while the mutex is held.
    DeprecationWarningSink sink;
    {
        std::lock_guard lock(g_mutex);
        sink = warning_sink();
    }
    if (sink) sink(message);  // may raise (a warnings filter set to "error"); then nothing is logged
    bool first = false;
    {
        std::lock_guard lock(g_mutex);
        // insert(...).second is true only the first time this key text is seen. The sink fires on
        // every legacy read, but the log line is written once per key.
        first = reported_legacy_keys().insert(legacy_key.text).second;
    }
    if (first) logger()->warning(message);
}

Value read_amends_regulations(const Value& metadata, const MetadataKeyName& current_key,
                              const MetadataKeyName& legacy_key) {
    // Metadata that is not an object, such as null or a list, gives an empty list. A current key
    // that is present wins even when it is null or empty, giving []. An empty legacy value is
    // ignored silently, with no warning.
    if (metadata.is_object()) {
        auto current = metadata.find(current_key.text);
        if (current != metadata.end()) return detail::coerce_to_id_list(*current);
        auto legacy = metadata.find(legacy_key.text);
        if (legacy != metadata.end() && !is_empty(*legacy)) {
            detail::report_legacy_key(legacy_key, current_key);
            return detail::coerce_to_id_list(*legacy);
        }
    }
    return Value::array();
}

}  // namespace qavo_vodoziv::utils::id_regulation
