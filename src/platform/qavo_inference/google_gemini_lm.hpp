// A client for Google's Gemini models over the generateContent REST protocol
// (POST {base_url}/models/{model}:generateContent).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/qavo_inference/lm_invoker.hpp"
#include "platform/qavo_inference/model_http.hpp"
#include "support/net/http.hpp"

namespace qavo::platform::qavo_inference {

/// The API key variables read, in order, when the credentials carry none.
inline constexpr const char* kGoogleApiKeyVariables[] = {"GOOGLE_API_KEY", "GEMINI_API_KEY"};
/// The variable that moves the service address (for proxies and stand-ins).
inline constexpr const char* kGoogleBaseUrlVariable = "GOOGLE_GEMINI_BASE_URL";

struct GoogleGeminiLMOptions {
    std::string base_url = "https://generativelanguage.googleapis.com/v1beta";
    std::string api_key;
    std::string model;
    std::string ca_file;
    /// Asks for JSON of this schema ("responseMimeType" and "responseJsonSchema"); the answer's
    /// JSON becomes `structured_output`.
    std::optional<ResponseSchema> response_schema;
    /// Attempts, pauses and the per-request time-out (default 60 s).
    qavo_core::RetryConfig retry;
    /// Sampling settings: temperature, max_tokens (or max_output_tokens), top_p, top_k, stop, ...
    /// sent as the request's "generationConfig" under Gemini's names.
    Value hyperparameters = Value::object();
    Sleeper sleep;
};

/// Sends one generateContent request per call: "system" messages become the system
/// instruction, "assistant" messages the model's turns, pictures inline data parts (base64) or
/// file data parts (addresses). Statuses 429 and 5xx, connection failures and time-outs are
/// retried, waiting as "Retry-After" or the answer's retry delay says. An error status, a
/// blocked prompt or an answer without text raises a RuntimeError naming the reason.
class GoogleGeminiLMInvoker : public BaseLMInvoker {
public:
    explicit GoogleGeminiLMInvoker(GoogleGeminiLMOptions options);
    LMOutput invoke(const std::vector<Message>& messages) override;
    std::string model_id() const override { return options_.model; }
    const GoogleGeminiLMOptions& options() const { return options_; }

    Value request_body(const std::vector<Message>& messages) const;
    LMOutput parse_answer(const std::string& body) const;

private:
    GoogleGeminiLMOptions options_;
    std::unique_ptr<support::http::Session> session_;
};

}  // namespace qavo::platform::qavo_inference
