// Provider registry and the builder of language-model invokers.
#include "platform/qavo_inference/lm_invoker.hpp"

#include <cstdlib>

#include "platform/qavo_inference/google_gemini_lm.hpp"
#include "platform/qavo_inference/openai_compatible_lm.hpp"
#include "platform/qavo_inference/provider_registry.hpp"
#include "support/core/errors.hpp"

namespace qavo::platform::qavo_inference {
namespace {

std::string env_or_empty(const char* name) {
    // An unset variable gives "", the same as one set to empty; callers treat both as absent.
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

/// A text setting from the credentials map first, then the config's provider options.
std::string setting(const Value& credentials, const Value& options, const char* key) {
    // Credentials are searched before options, and a null or missing key moves on to the next
    // source. A non-string value throws even if the other source holds a string, and an empty
    // string found first ends the search.
    for (const Value* source : {&credentials, &options}) {
        if (!source->is_object()) continue;
        auto it = source->find(key);
        if (it == source->end() || it->is_null()) continue;
        if (!it->is_string()) throw support::ValueError(std::string(key) + " must be a string");
        return it->get<std::string>();
    }
    return {};
}

/// What every HTTP provider reads from the credentials and the config.
struct ProviderSettings {
    std::string api_key;
    std::string base_url;
    std::string ca_file;
    qavo_core::RetryConfig retry;
    Value hyperparameters = Value::object();
};

/// The settings of one invoker: the key from the credentials (a text, or "api_key" of a map or
/// of the provider options), else the first set variable of `key_variables`; the address from
/// "base_url", else `base_url_variable`; the time-out from the options' "timeout".
ProviderSettings provider_settings(const Value& credentials, const LMInvokerConfig& config,
                                   std::initializer_list<const char*> key_variables, const char* base_url_variable) {
    // Only null, a key text or a map is accepted as credentials.
    if (!credentials.is_null() && !credentials.is_string() && !credentials.is_object())
        throw support::ValueError("credentials must be an API key or a map holding 'api_key'");
    if (!config.options.is_null() && !config.options.is_object())
        throw support::ValueError("config options must be a map");
    if (!config.default_hyperparameters.is_null() && !config.default_hyperparameters.is_object())
        throw support::ValueError("default_hyperparameters must be a map");
    ProviderSettings o;
    // A text credential is the key itself; otherwise "api_key" comes from the credentials map,
    // then the options. The variables are tried in order, each only while the key is still empty:
    // with GOOGLE_API_KEY unset and GEMINI_API_KEY set, the latter is used.
    o.api_key = credentials.is_string() ? credentials.get<std::string>() : setting(credentials, config.options, "api_key");
    for (const char* name : key_variables)
        if (o.api_key.empty()) o.api_key = env_or_empty(name);
    o.base_url = setting(credentials, config.options, "base_url");
    // The base URL comes from the settings first, then the variable.
    if (o.base_url.empty()) o.base_url = env_or_empty(base_url_variable);
    while (!o.base_url.empty() && o.base_url.back() == '/') o.base_url.pop_back();
    o.ca_file = setting(credentials, config.options, "ca_file");
    // Copied before the options are read, so an options "timeout" overrides the retry config's
    // time-out.
    if (config.retry_config) o.retry = *config.retry_config;
    if (config.options.is_object()) {
        if (auto it = config.options.find("timeout"); it != config.options.end() && !it->is_null()) {
            if (!it->is_number()) throw support::ValueError("timeout must be a number");
            // Rejects zero and negative time-outs.
            if (!(it->get<double>() > 0)) throw support::ValueError("timeout must be greater than 0");
            o.retry.timeout = it->get<double>();
        }
    }
    // Checked again because a retry config given in the config may carry a negative count.
    if (o.retry.max_retries < 0) throw support::ValueError("max_retries must be non-negative");
    // Default hyperparameters replace the empty map wholesale; nothing is merged.
    if (config.default_hyperparameters.is_object()) o.hyperparameters = config.default_hyperparameters;
    return o;
}

// Both HTTP providers take the same settings; the base address keeps the provider's default
// when none is given.
template <typename Invoker, typename Options>
LMInvokerPtr make_invoker(const std::string& model, ProviderSettings p, const LMInvokerConfig& config) {
    Options o;
    o.model = model;
    o.api_key = std::move(p.api_key);
    // Only a non-empty address overrides, so the Options type's default base_url stays otherwise.
    if (!p.base_url.empty()) o.base_url = std::move(p.base_url);
    o.ca_file = std::move(p.ca_file);
    o.response_schema = config.response_schema;
    o.retry = p.retry;
    o.hyperparameters = std::move(p.hyperparameters);
    // The invoker's constructor may throw, for example ValueError for an empty Gemini key.
    return std::make_shared<Invoker>(std::move(o));
}

LMInvokerPtr make_openai(const std::string& model, const Value& credentials, const LMInvokerConfig& config,
                         bool base_url_required) {
    ProviderSettings p = provider_settings(credentials, config, {"OPENAI_API_KEY"}, "OPENAI_BASE_URL");
    // Only "openai-compatible" demands an address; "openai" falls back to the options default.
    if (p.base_url.empty() && base_url_required)
        throw support::ValueError("'base_url' is required for an openai-compatible model");
    return make_invoker<OpenAICompatibleLMInvoker, OpenAICompatibleLMOptions>(model, std::move(p), config);
}

LMInvokerPtr make_google(const std::string& model, const Value& credentials, const LMInvokerConfig& config) {
    ProviderSettings p = provider_settings(credentials, config, {kGoogleApiKeyVariables[0], kGoogleApiKeyVariables[1]},
                                           kGoogleBaseUrlVariable);
    return make_invoker<GoogleGeminiLMInvoker, GoogleGeminiLMOptions>(model, std::move(p), config);
}

ProviderRegistry<LMInvokerFactory>& registry() {
    // Built once on first use, a function-local static whose initialisation the language makes
    // thread-safe, holding three built-in providers; registering and unregistering change this
    // same object.
    static ProviderRegistry<LMInvokerFactory> r(
        "language model", "register_lm_invoker_provider",
        {{"openai",
          [](const std::string& m, const Value& cr, const LMInvokerConfig& cf) { return make_openai(m, cr, cf, false); }},
         {"openai-compatible",
          [](const std::string& m, const Value& cr, const LMInvokerConfig& cf) { return make_openai(m, cr, cf, true); }},
         {"google", make_google}});
    return r;
}

}  // namespace

void register_lm_invoker_provider(const std::string& provider, LMInvokerFactory factory) {
    registry().add(provider, std::move(factory));
}

bool unregister_lm_invoker_provider(const std::string& provider) { return registry().remove(provider); }

LMInvokerPtr build_lm_invoker(const std::string& model_id, const Value& credentials, const LMInvokerConfig& config) {
    // The provider prefix selects the factory and the rest of the id is the model name, so
    // "google/gemini-x" calls make_google with "gemini-x".
    auto [factory, model] = registry().find(model_id);
    LMInvokerPtr invoker = factory(model, credentials, config);
    // A factory that returns null is reported by its provider prefix; with no '/' in the id,
    // substr gives the whole id.
    if (!invoker)
        throw support::ValueError("The factory of provider '" + model_id.substr(0, model_id.find('/')) +
                                  "' built no invoker");
    return invoker;
}

qavo_core::RetryConfig retry_config_from_value(const Value& settings) {
    qavo_core::RetryConfig r;
    // Null settings give a default RetryConfig.
    if (settings.is_null()) return r;
    if (!settings.is_object()) throw support::TypeError("retry settings must be a map");
    auto number = [](const std::string& key, const Value& v) {
        // Booleans are rejected explicitly even where a number is asked for.
        if (!v.is_number() || v.is_boolean()) throw support::TypeError("RetryConfig " + key + " must be a number");
        return v.get<double>();
    };
    for (auto& [key, v] : settings.items()) {
        if (key == "max_retries") {
            // max_retries must be an integer value: 3.0 is rejected.
            if (!v.is_number_integer()) throw support::TypeError("RetryConfig max_retries must be an integer");
            r.max_retries = v.get<int>();
        } else if (key == "base_delay") {
            r.base_delay = number(key, v);
        } else if (key == "max_delay") {
            r.max_delay = number(key, v);
        } else if (key == "jitter") {
            if (!v.is_boolean()) throw support::TypeError("RetryConfig jitter must be a boolean");
            r.jitter = v.get<bool>();
        } else if (key == "timeout") {
            // Null clears the time-out, so the Gemini invoker later falls back to
            // kDefaultModelTimeout.
            if (v.is_null())
                r.timeout.reset();
            else
                r.timeout = number(key, v);
        } else if (key == "retry_on_exceptions") {
            if (!v.is_array()) throw support::TypeError("RetryConfig retry_on_exceptions must be a list");
            // A given list replaces the defaults; an empty one makes send_with_retries retry every
            // connection error kind.
            r.retry_on_exceptions.clear();
            for (const auto& name : v) {
                if (!name.is_string()) throw support::TypeError("RetryConfig retry_on_exceptions holds names");
                r.retry_on_exceptions.push_back(name.get<std::string>());
            }
        } else {
            // Unknown keys throw, so a misspelt setting fails instead of being ignored.
            throw support::TypeError("RetryConfig got an unexpected keyword argument '" + key + "'");
        }
    }
    // The range is checked after every key has been read.
    if (r.max_retries < 0) throw support::ValueError("max_retries must be non-negative");
    return r;
}

}  // namespace qavo::platform::qavo_inference
