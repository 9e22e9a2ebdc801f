// What the model-based data generators share: the cache key of a model setting and the
// invoker built from it. Header-only, so that only generators linking the chat layer use it.
#pragma once

#include <string>

#include "platform/qavo_inference/lm_invoker.hpp"
#include "qavo_vodoziv/data_generator/detail/generator.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyjson.hpp"

namespace qavo_vodoziv::data_generator::detail {

/// A setting that must be text; TypeError naming it otherwise.
inline std::string text_setting(const Value& v, const char* name) {
    if (!v.is_string()) throw qavo::support::TypeError(std::string(name) + " must be a string");
    return v.get<std::string>();
}

/// JSON with sorted keys and no spaces, as the cache key spells a map.
inline std::string sorted_compact(const Value& v) {
    qavo::support::pyjson::DumpOptions o;
    o.item_separator.emplace(",");
    o.key_separator.emplace(":");
    o.sort_keys = true;
    return qavo::support::pyjson::dumps(v, o);
}

/// The SHA-256 key of one model setting: equal settings share one processor or generator.
inline std::string model_setting_key(const std::string& model_id, const std::string& system_prompt,
                                     const std::string& user_prompt, const Value& retry_config,
                                     const Value& default_hyperparameters, const Value& api_key) {
    Value combined = Value::array({model_id, system_prompt, user_prompt, sorted_compact(retry_config),
                                   sorted_compact(default_hyperparameters), api_key});
    return qavo::support::ids::sha256_hex(qavo::support::pyjson::dumps_compact(combined));
}

/// The invoker of one model setting (credentials only when an API key is given).
inline qavo::platform::qavo_inference::LMInvokerPtr build_setting_invoker(const std::string& model_id,
                                                                          const Value& retry_config,
                                                                          const Value& default_hyperparameters,
                                                                          const Value& api_key) {
    namespace inference = qavo::platform::qavo_inference;
    inference::LMInvokerConfig config;
    if (truthy(retry_config)) config.retry_config = inference::retry_config_from_value(retry_config);
    if (truthy(default_hyperparameters)) config.default_hyperparameters = default_hyperparameters;
    return inference::build_lm_invoker(model_id, api_key.is_null() ? Value() : api_key, config);
}

}  // namespace qavo_vodoziv::data_generator::detail
