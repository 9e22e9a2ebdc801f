// Provider registry and the builder of embedding invokers.
#include "platform/qavo_inference/em_invoker.hpp"

#include <cmath>

#include "platform/qavo_inference/openai_compatible.hpp"
#include "platform/qavo_inference/provider_registry.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo::platform::qavo_inference {

// Each value is checked after narrowing to float. A double such as 1e39, finite as a double,
// becomes an infinity as a float and is refused, while the message shows the original double.
Vector embedding_vector(const std::vector<double>& values, size_t input, const std::string& model) {
    Vector out(values.size());
    for (size_t k = 0; k < values.size(); ++k) {
        out[k] = static_cast<float>(values[k]);
        if (!std::isfinite(out[k]))
            throw support::RuntimeError(model + " answered " + support::pyfmt::repr_float(values[k]) + " at element " + std::to_string(k) +
                                        " of the vector of input " + std::to_string(input) + ", which is not a finite 32-bit float");
    }
    return out;
}
namespace {

// A string is the key itself, and an object gives its "api_key" when that is a string. An object
// without one, or with a non-string one, gives no key, and null gives no key; any other type is
// refused.
std::string api_key_of(const Value& credentials) {
    if (credentials.is_null()) return {};
    if (credentials.is_string()) return credentials.get<std::string>();
    if (credentials.is_object()) {
        auto it = credentials.find("api_key");
        if (it != credentials.end() && it->is_string()) return it->get<std::string>();
        return {};
    }
    throw support::ValueError("credentials must be an API key or a map holding 'api_key'");
}

EMInvokerPtr make_openai(const std::string& model, const Value& credentials, const Value& config,
                         bool base_url_required) {
    if (!config.is_null() && !config.is_object()) throw support::ValueError("config must be a map");
    OpenAICompatibleOptions o;
    o.model = model;
    o.api_key = api_key_of(credentials);
    // A null config becomes an empty map, so every lookup below simply finds nothing.
    Value c = config.is_object() ? config : Value::object();
    // A null entry is skipped like an absent one, leaving the option's own default.
    auto str = [&](const char* key, std::string& out) {
        if (auto it = c.find(key); it != c.end() && !it->is_null()) {
            if (!it->is_string()) throw support::ValueError(std::string(key) + " must be a string");
            out = it->get<std::string>();
        }
    };
    // The type read is that of the option being set, so each number keeps its field's own type.
    auto num = [&](const char* key, auto& out) {
        if (auto it = c.find(key); it != c.end() && !it->is_null()) {
            if (!it->is_number()) throw support::ValueError(std::string(key) + " must be a number");
            out = it->get<std::decay_t<decltype(out)>>();
        }
    };
    // For "openai-compatible", a base_url that is not a string is reported as missing. For
    // "openai", the same entry reaches str below, which refuses it as "must be a string".
    bool has_base_url = c.contains("base_url") && c["base_url"].is_string();
    if (base_url_required && !has_base_url)
        throw support::ValueError("config 'base_url' is required for an openai-compatible model");
    str("base_url", o.base_url);
    str("ca_file", o.ca_file);
    // A key from the credentials wins, and the config's api_key is read only when the credentials
    // give none.
    if (o.api_key.empty()) str("api_key", o.api_key);
    num("batch_size", o.batch_size);
    num("max_retries", o.max_retries);
    num("retry_delay", o.retry_delay);
    num("timeout", o.timeout);
    num("dimensions", o.dimensions);
    // These checks apply to the values after the config is read, whether they were set there or
    // left as defaults.
    if (o.batch_size <= 0) throw support::ValueError("batch_size must be greater than 0");
    if (o.max_retries < 0) throw support::ValueError("max_retries must be non-negative");
    while (!o.base_url.empty() && o.base_url.back() == '/') o.base_url.pop_back();
    return std::make_shared<OpenAICompatibleEMInvoker>(std::move(o));
}

// Built on the first call, so registering and building both see one table seeded with the two
// OpenAI providers, which differ only in whether base_url is required.
ProviderRegistry<EMInvokerFactory>& registry() {
    static ProviderRegistry<EMInvokerFactory> r(
        "embedding", "register_em_invoker_provider",
        {{"openai", [](const std::string& m, const Value& cr, const Value& cf) { return make_openai(m, cr, cf, false); }},
         {"openai-compatible",
          [](const std::string& m, const Value& cr, const Value& cf) { return make_openai(m, cr, cf, true); }}});
    return r;
}

}  // namespace

void register_em_invoker_provider(const std::string& provider, EMInvokerFactory factory) {
    registry().add(provider, std::move(factory));
}

bool unregister_em_invoker_provider(const std::string& provider) { return registry().remove(provider); }

// The registry splits the model id into the provider's factory and the model name that follows it,
// which is all the factory receives.
EMInvokerPtr build_em_invoker(const std::string& model_id, const Value& credentials, const Value& config) {
    auto [factory, model] = registry().find(model_id);
    return factory(model, credentials, config);
}

// The checks run in order: a non-map is a TypeError, then an unexpected key is a TypeError even
// when model_id is also missing, and only then is an absent model_id a KeyError. Absent
// credentials or config become null Values.
EMInvokerPtr build_em_invoker_from_kwargs(const Value& kwargs) {
    if (!kwargs.is_object()) throw support::TypeError("em_invoker_kwargs must be a map");
    for (auto& [k, v] : kwargs.items())
        if (k != "model_id" && k != "credentials" && k != "config")
            throw support::TypeError("build_em_invoker() got an unexpected keyword argument '" + k + "'");
    auto it = kwargs.find("model_id");
    if (it == kwargs.end()) throw support::KeyError("model_id");
    if (!it->is_string()) throw support::ValueError("model_id must be a string");
    Value credentials = kwargs.contains("credentials") ? kwargs["credentials"] : Value();
    Value config = kwargs.contains("config") ? kwargs["config"] : Value();
    return build_em_invoker(it->get<std::string>(), credentials, config);
}

}  // namespace qavo::platform::qavo_inference
