// A client for OpenAI-compatible chat endpoints (POST {base_url}/chat/completions).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/qavo_inference/lm_invoker.hpp"
#include "support/net/http.hpp"

namespace qavo::platform::qavo_inference {

struct OpenAICompatibleLMOptions {
    std::string base_url = "https://api.openai.com/v1";
    std::string api_key;
    std::string model;
    std::string ca_file;
    /// Sent as a "json_schema" response format; the answer's JSON becomes `structured_output`.
    std::optional<ResponseSchema> response_schema;
    /// Attempts after the first (max_retries), pauses (base_delay doubled per retry, capped at
    /// max_delay, scattered by jitter) and the per-request time-out (timeout, default 60 s).
    qavo_core::RetryConfig retry;
    /// Request settings merged into every request body.
    Value hyperparameters = Value::object();
    /// Waits between attempts (seconds); the default sleeps the calling thread.
    std::function<void(double)> sleep;
};

/// Sends one chat request per call. Statuses 429 and 5xx, connection failures and time-outs are
/// retried; a "Retry-After" answer header sets the pause (capped at max_delay). Any other error
/// status, or an answer that is not a chat completion, raises a RuntimeError naming it.
class OpenAICompatibleLMInvoker : public BaseLMInvoker {
public:
    explicit OpenAICompatibleLMInvoker(OpenAICompatibleLMOptions options);
    LMOutput invoke(const std::vector<Message>& messages) override;
    std::string model_id() const override { return options_.model; }
    const OpenAICompatibleLMOptions& options() const { return options_; }

    /// The request body for `messages` (model, messages, response format, hyperparameters).
    Value request_body(const std::vector<Message>& messages) const;
    /// The output of a completion answer's text; RuntimeError for a body that is not one.
    LMOutput parse_answer(const std::string& body) const;

private:
    OpenAICompatibleLMOptions options_;
    std::unique_ptr<support::http::Session> session_;
};

}  // namespace qavo::platform::qavo_inference
