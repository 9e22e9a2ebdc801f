// OpenAI-compatible embedding client on the library's HTTP session.
#include "platform/qavo_inference/openai_compatible.hpp"

#include "platform/qavo_inference/em_invoker.hpp"
#include "platform/qavo_inference/model_http.hpp"
#include "support/core/errors.hpp"

namespace qavo::platform::qavo_inference {

namespace http = support::http;

// Turns the options into the retry rules once: `max_retries` further attempts, pauses starting at
// `retry_delay` and doubling up to `kEmbeddingMostPause`, with jitter off so that the pauses are
// fixed (0.5, 1, 2 s with the defaults).
OpenAICompatibleEMInvoker::OpenAICompatibleEMInvoker(OpenAICompatibleOptions options)
    : options_(std::move(options)) {
    retry_.max_retries = options_.max_retries;
    retry_.base_delay = options_.retry_delay;
    retry_.max_delay = kEmbeddingMostPause;
    retry_.jitter = false;
    // An empty `sleep` is replaced here, so `send_with_retries` is always handed a callable.
    if (!options_.sleep) options_.sleep = sleep_for_seconds;
    http::SessionOptions so;
    so.timeout = options_.timeout;
    so.ca_file = options_.ca_file;
    so.default_headers.emplace_back("Content-Type", "application/json");
    // The Authorization header is added only for a non-empty key, so endpoints that need no key
    // get no header at all.
    if (!options_.api_key.empty()) so.default_headers.emplace_back("Authorization", "Bearer " + options_.api_key);
    session_ = std::make_unique<http::Session>(std::move(so));
}

std::vector<Vector> OpenAICompatibleEMInvoker::invoke(const std::vector<std::string>& inputs) {
    std::vector<Vector> out;
    out.reserve(inputs.size());
    // Splits the inputs into half-open ranges: 250 inputs with `batch_size` 100 give [0,100),
    // [100,200) and [200,250). With no inputs the loop never runs, and an empty list comes back
    // without a request.
    for (size_t begin = 0; begin < inputs.size(); begin += options_.batch_size) {
        size_t end = std::min(inputs.size(), begin + static_cast<size_t>(options_.batch_size));
        auto part = invoke_batch(inputs, begin, end);
        // Batches are appended in the order they are sent, so `out` keeps the order of `inputs`.
        for (auto& v : part) out.push_back(std::move(v));
    }
    return out;
}

// Answers exactly `end - begin` vectors for `inputs[begin, end)`, in batch order, whatever order
// the endpoint lists them in.
std::vector<Vector> OpenAICompatibleEMInvoker::invoke_batch(const std::vector<std::string>& inputs, size_t begin,
                                                            size_t end) {
    Value body = Value::object();
    body["model"] = options_.model;
    Value input = Value::array();
    for (size_t i = begin; i < end; ++i) input.push_back(inputs[i]);
    body["input"] = std::move(input);
    body["encoding_format"] = "float";
    // `dimensions` is sent only when it is positive; 0 leaves the size to the endpoint.
    if (options_.dimensions > 0) body["dimensions"] = options_.dimensions;

    http::Request req;
    req.method = "POST";
    req.url = options_.base_url + "/embeddings";
    // Compact JSON; the replace handler puts U+FFFD in place of invalid UTF-8 in the inputs
    // instead of throwing.
    req.body = body.dump(-1, ' ', false, Value::error_handler_t::replace);

    // `ConnectOnly` retries only time-outs that happen while connecting, as the header describes.
    http::Response res = send_with_retries(*session_, req, retry_, options_.sleep, {}, RetriedTimeouts::ConnectOnly);
    if (!res.ok())
        throw support::RuntimeError("Embedding request failed with status " + std::to_string(res.status) + ": " +
                                    error_message_of(res.body));
    Value answer = answer_json(res.body, "Embedding endpoint");
    if (!answer.contains("data") || !answer["data"].is_array())
        throw support::RuntimeError("Embedding endpoint answered no 'data' list");
    size_t n = end - begin;
    std::vector<Vector> vectors(n);
    std::vector<bool> seen(n, false);
    size_t position = 0;
    for (const auto& item : answer["data"]) {
        // Items without an "index" take their place in the list, so an answer of three unindexed
        // items fills slots 0, 1 and 2.
        size_t index = item.contains("index") ? item["index"].get<size_t>() : position;
        ++position;
        // An index outside the batch, or one used twice, fails the whole batch rather than
        // overwriting a vector.
        if (index >= n || seen[index])
            throw support::RuntimeError("Embedding endpoint answered an unexpected index " + std::to_string(index));
        if (!item.contains("embedding") || !item["embedding"].is_array())
            throw support::RuntimeError("Embedding endpoint answered an item without 'embedding'");
        std::vector<double> values;
        values.reserve(item["embedding"].size());
        for (const auto& x : item["embedding"]) values.push_back(x.get<double>());
        // It is given the position in the full `inputs` (`begin + index`), not the position within
        // the batch.
        vectors[index] = embedding_vector(values, begin + index, "Embedding endpoint");
        seen[index] = true;
    }
    // Any slot left unfilled is an error. For example, two items for three inputs gives "answered
    // 2 vectors for 3 inputs". Surplus items have already failed on the index check.
    for (size_t i = 0; i < n; ++i)
        if (!seen[i])
            throw support::RuntimeError("Embedding endpoint answered " + std::to_string(position) +
                                        " vectors for " + std::to_string(n) + " inputs");
    return vectors;
}

}  // namespace qavo::platform::qavo_inference
