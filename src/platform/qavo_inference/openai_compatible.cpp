// OpenAI-compatible embedding client on the library's HTTP session.
#include "platform/qavo_inference/openai_compatible.hpp"

#include <chrono>
#include <thread>

#include "platform/qavo_inference/em_invoker.hpp"
#include "platform/qavo_inference/model_http.hpp"
#include "support/errors.hpp"

namespace qavo::platform::qavo_inference {

namespace http = support::http;

OpenAICompatibleEMInvoker::OpenAICompatibleEMInvoker(OpenAICompatibleOptions options)
    : options_(std::move(options)) {
    http::SessionOptions so;
    so.timeout = options_.timeout;
    so.ca_file = options_.ca_file;
    so.default_headers.emplace_back("Content-Type", "application/json");
    if (!options_.api_key.empty()) so.default_headers.emplace_back("Authorization", "Bearer " + options_.api_key);
    session_ = std::make_unique<http::Session>(std::move(so));
}

std::vector<Vector> OpenAICompatibleEMInvoker::invoke(const std::vector<std::string>& inputs) {
    std::vector<Vector> out;
    out.reserve(inputs.size());
    for (size_t begin = 0; begin < inputs.size(); begin += options_.batch_size) {
        size_t end = std::min(inputs.size(), begin + static_cast<size_t>(options_.batch_size));
        auto part = invoke_batch(inputs, begin, end);
        for (auto& v : part) out.push_back(std::move(v));
    }
    return out;
}

std::vector<Vector> OpenAICompatibleEMInvoker::invoke_batch(const std::vector<std::string>& inputs, size_t begin,
                                                            size_t end) {
    Value body = Value::object();
    body["model"] = options_.model;
    Value input = Value::array();
    for (size_t i = begin; i < end; ++i) input.push_back(inputs[i]);
    body["input"] = std::move(input);
    body["encoding_format"] = "float";
    if (options_.dimensions > 0) body["dimensions"] = options_.dimensions;

    http::Request req;
    req.method = "POST";
    req.url = options_.base_url + "/embeddings";
    req.body = body.dump(-1, ' ', false, Value::error_handler_t::replace);

    double delay = options_.retry_delay;
    for (int attempt = 0;; ++attempt) {
        bool last = attempt >= options_.max_retries;
        http::Response res;
        try {
            res = session_->send(req);
        } catch (const http::ConnectError&) {
            if (last) throw;
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            delay *= 2;
            continue;
        } catch (const http::ConnectTimeout&) {
            if (last) throw;
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            delay *= 2;
            continue;
        }
        if (http::is_retryable_status(res.status) && !last) {
            double wait = delay;
            std::string retry_after = res.header("retry-after");
            if (!retry_after.empty()) {
                try {
                    wait = std::min(30.0, std::stod(retry_after));
                } catch (...) {
                }
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            delay *= 2;
            continue;
        }
        if (!res.ok()) {
            std::string message = res.body;
            try {
                Value err = Value::parse(res.body);
                if (err.contains("error") && err["error"].is_object() && err["error"].contains("message"))
                    message = err["error"]["message"].get<std::string>();
            } catch (...) {
            }
            throw support::RuntimeError("Embedding request failed with status " + std::to_string(res.status) +
                                        ": " + message);
        }
        Value answer = answer_json(res.body, "Embedding endpoint");
        if (!answer.contains("data") || !answer["data"].is_array())
            throw support::RuntimeError("Embedding endpoint answered no 'data' list");
        size_t n = end - begin;
        std::vector<Vector> vectors(n);
        std::vector<bool> seen(n, false);
        size_t position = 0;
        for (const auto& item : answer["data"]) {
            size_t index = item.contains("index") ? item["index"].get<size_t>() : position;
            ++position;
            if (index >= n || seen[index])
                throw support::RuntimeError("Embedding endpoint answered an unexpected index " + std::to_string(index));
            if (!item.contains("embedding") || !item["embedding"].is_array())
                throw support::RuntimeError("Embedding endpoint answered an item without 'embedding'");
            std::vector<double> values;
            values.reserve(item["embedding"].size());
            for (const auto& x : item["embedding"]) values.push_back(x.get<double>());
            vectors[index] = embedding_vector(values, begin + index, "Embedding endpoint");
            seen[index] = true;
        }
        for (size_t i = 0; i < n; ++i)
            if (!seen[i])
                throw support::RuntimeError("Embedding endpoint answered " + std::to_string(position) +
                                            " vectors for " + std::to_string(n) + " inputs");
        return vectors;
    }
}

}  // namespace qavo::platform::qavo_inference
