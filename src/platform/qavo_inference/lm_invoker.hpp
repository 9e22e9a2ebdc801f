// Language-model invokers: messages, answers, the provider registry and `build_lm_invoker`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/schema.hpp"
#include "support/core/errors.hpp"
#include "support/core/value.hpp"

namespace qavo::platform::qavo_inference {

using support::Value;

/// A picture sent along with a message: base64 data with its MIME type, or an address.
struct Attachment {
    enum class Kind { Base64, Url };
    Kind kind = Kind::Base64;
    std::string data;       // the base64 text (without a "data:" prefix), or the address
    std::string mime_type;  // of base64 data: "image/png", "image/jpeg", ...

    /// From base64 text or a "data:<mime>;base64,<data>" address; the MIME type is read from
    /// the address or the data's leading bytes (PNG, JPEG, GIF, WebP; else "image/png").
    /// ValueError for empty data.
    static Attachment from_base64(std::string data);
    /// From an http(s) address; ValueError for anything else.
    static Attachment from_url(std::string url);
    /// The address a chat request carries: a data URL for base64 data.
    std::string url() const;
};

/// One chat message: a role ("system", "user", "assistant"), its text and its pictures.
struct Message {
    std::string role;
    std::string content;
    std::vector<Attachment> attachments = {};
};

/// The shape a structured answer must have: the schema type's name and its JSON schema.
struct ResponseSchema {
    std::string name;
    Value json_schema = Value::object();
};

/// What a model call answers. `structured_output` is null when the answer carried none; it is
/// a map when the model answered JSON, and `structured_is_record` marks a typed schema record
/// handed over by a host (already valid, dumped under its JSON names). Any other value (a text,
/// a list, a number) is kept as given.
struct LMOutput {
    std::string text;
    Value structured_output;
    bool structured_is_record = false;
};

/// An error raised by a host's own model object (invoker or processor), with the host's
/// traceback text; the host's error itself is the cause.
class HostModelError : public support::RuntimeError {
public:
    HostModelError(std::string message, std::string traceback, std::exception_ptr cause)
        : support::RuntimeError(std::move(message), std::move(cause)), traceback_(std::move(traceback)) {}
    const std::string& traceback() const { return traceback_; }

private:
    std::string traceback_;
};

/// Settings of one invoker beside its model id and credentials.
struct LMInvokerConfig {
    /// Asks the model to answer JSON of this shape and surfaces it as `structured_output`.
    std::optional<ResponseSchema> response_schema;
    std::optional<qavo_core::RetryConfig> retry_config;
    /// Sampling settings sent with every request (temperature, max_tokens, ...).
    Value default_hyperparameters = Value::object();
    /// Provider settings: "base_url", "api_key", "ca_file", "timeout".
    Value options = Value::object();
};

/// Sends messages to a model. Implementations must allow concurrent calls; errors pass out.
class BaseLMInvoker {
public:
    virtual ~BaseLMInvoker() = default;
    virtual LMOutput invoke(const std::vector<Message>& messages) = 0;
    virtual std::string model_id() const = 0;
};

using LMInvokerPtr = std::shared_ptr<BaseLMInvoker>;

/// Builds an invoker for one provider from the model name (the part after "provider/"), the
/// credentials (null, a key text or a map) and the config.
using LMInvokerFactory =
    std::function<LMInvokerPtr(const std::string& model_name, const Value& credentials, const LMInvokerConfig& config)>;

/// Registers (or replaces) the factory of a provider name. "openai", "openai-compatible" and
/// "google" (Gemini: key from the credentials, GOOGLE_API_KEY or GEMINI_API_KEY; address from
/// "base_url" or GOOGLE_GEMINI_BASE_URL) are registered from the start.
void register_lm_invoker_provider(const std::string& provider, LMInvokerFactory factory);
/// Removes a provider; answers whether it was there.
bool unregister_lm_invoker_provider(const std::string& provider);

/// Builds the invoker for `model_id` ("provider/model"). ValueError for a model id without a
/// provider or with an unknown one, or for unusable credentials or settings.
LMInvokerPtr build_lm_invoker(const std::string& model_id, const Value& credentials = Value(),
                              const LMInvokerConfig& config = {});

/// A RetryConfig from a map of named settings (max_retries, base_delay, max_delay, jitter,
/// timeout, retry_on_exceptions). TypeError for a name it does not take or a wrong type.
qavo_core::RetryConfig retry_config_from_value(const Value& settings);

}  // namespace qavo::platform::qavo_inference
