// A client for OpenAI-compatible embedding endpoints (POST {base_url}/embeddings).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/qavo_core/schema.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "support/net/http.hpp"

namespace qavo::platform::qavo_inference {

struct OpenAICompatibleOptions {
    std::string base_url = "https://api.openai.com/v1";
    std::string api_key;
    std::string model;
    int batch_size = 100;       // texts per request
    int max_retries = 3;        // further attempts after a 429, a 5xx or a connection failure
    double retry_delay = 0.5;   // seconds before the first retry, doubled each time
    double timeout = 60.0;      // seconds per request
    int dimensions = 0;         // asks the endpoint for this size when > 0
    std::string ca_file;
    /// Waits between attempts (seconds); the default sleeps the calling thread.
    std::function<void(double)> sleep;
};

/// The longest pause between two attempts of an embedding request, in seconds: what the
/// doubling pause grows to, and the most of what a "Retry-After" answer asks that is waited.
inline constexpr double kEmbeddingMostPause = 30.0;

/// Sends the inputs in batches of `batch_size`, one request at a time, and answers the
/// vectors in input order (the endpoint's "index" fields decide the order within a batch).
/// Statuses 429 and 5xx, connection failures and connection time-outs are retried
/// (send_with_retries) after "Retry-After" seconds or a pause of `retry_delay` doubled per
/// retry, at most `kEmbeddingMostPause` either way; a read time-out is raised at once, and any
/// other error status raises a RuntimeError with the endpoint's message.
class OpenAICompatibleEMInvoker : public BaseEMInvoker {
public:
    explicit OpenAICompatibleEMInvoker(OpenAICompatibleOptions options);
    std::vector<Vector> invoke(const std::vector<std::string>& inputs) override;
    std::string model_id() const override { return options_.model; }
    const OpenAICompatibleOptions& options() const { return options_; }

private:
    std::vector<Vector> invoke_batch(const std::vector<std::string>& inputs, size_t begin, size_t end);
    OpenAICompatibleOptions options_;
    qavo_core::RetryConfig retry_;  // the retry rules of the options
    std::unique_ptr<support::http::Session> session_;
};

}  // namespace qavo::platform::qavo_inference
