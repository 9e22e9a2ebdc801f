// OpenAI-compatible chat client on the library's HTTP session.
#include "platform/qavo_inference/openai_compatible_lm.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "support/errors.hpp"
#include "support/text.hpp"

namespace qavo::platform::qavo_inference {

namespace http = support::http;

namespace {

constexpr double kDefaultTimeout = 60.0;

/// The JSON object inside an answer text: the text itself, or the body of a ``` fence around it.
std::optional<Value> json_object_in(const std::string& content) {
    std::string s = support::text::strip(content);
    if (s.rfind("```", 0) == 0) {
        size_t first_line_end = s.find('\n');
        size_t closing = s.rfind("```");
        if (first_line_end == std::string::npos || closing <= first_line_end) return std::nullopt;
        s = support::text::strip(std::string_view(s).substr(first_line_end + 1, closing - first_line_end - 1));
    }
    if (s.empty() || s.front() != '{') return std::nullopt;
    try {
        Value v = Value::parse(s);
        if (v.is_object()) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string error_message_of(const std::string& body) {
    try {
        Value err = Value::parse(body);
        if (err.is_object() && err.contains("error")) {
            const Value& e = err["error"];
            if (e.is_object() && e.contains("message") && e["message"].is_string()) return e["message"].get<std::string>();
            if (e.is_string()) return e.get<std::string>();
        }
    } catch (const std::exception&) {
    }
    return body.size() > 500 ? body.substr(0, 500) + "..." : body;
}

}  // namespace

OpenAICompatibleLMInvoker::OpenAICompatibleLMInvoker(OpenAICompatibleLMOptions options) : options_(std::move(options)) {
    if (options_.retry.max_retries < 0) throw support::ValueError("max_retries must be non-negative");
    http::SessionOptions so;
    so.timeout = options_.retry.timeout.value_or(kDefaultTimeout);
    so.connect_timeout = std::min(so.connect_timeout, so.timeout > 0 ? so.timeout : so.connect_timeout);
    so.ca_file = options_.ca_file;
    so.default_headers.emplace_back("Content-Type", "application/json");
    if (!options_.api_key.empty()) so.default_headers.emplace_back("Authorization", "Bearer " + options_.api_key);
    session_ = std::make_unique<http::Session>(std::move(so));
    if (!options_.sleep)
        options_.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
}

Value OpenAICompatibleLMInvoker::request_body(const std::vector<Message>& messages) const {
    Value body = Value::object();
    body["model"] = options_.model;
    Value list = Value::array();
    for (const auto& m : messages) {
        if (m.attachments.empty()) {
            list.push_back(Value{{"role", m.role}, {"content", m.content}});
            continue;
        }
        // A message with pictures carries content parts: its text, then one image part each.
        Value parts = Value::array();
        if (!m.content.empty()) parts.push_back(Value{{"type", "text"}, {"text", m.content}});
        for (const auto& a : m.attachments)
            parts.push_back(Value{{"type", "image_url"}, {"image_url", Value{{"url", a.url()}}}});
        list.push_back(Value{{"role", m.role}, {"content", std::move(parts)}});
    }
    body["messages"] = std::move(list);
    if (options_.response_schema) {
        body["response_format"] = Value{
            {"type", "json_schema"},
            {"json_schema", Value{{"name", options_.response_schema->name}, {"schema", options_.response_schema->json_schema}}}};
    }
    if (options_.hyperparameters.is_object())
        for (auto& [k, v] : options_.hyperparameters.items())
            if (k != "model" && k != "messages") body[k] = v;
    return body;
}

LMOutput OpenAICompatibleLMInvoker::parse_answer(const std::string& body) const {
    Value answer;
    try {
        answer = Value::parse(body);
    } catch (const std::exception& e) {
        throw support::RuntimeError(std::string("Chat endpoint answered invalid JSON: ") + e.what());
    }
    if (!answer.is_object() || !answer.contains("choices") || !answer["choices"].is_array() || answer["choices"].empty())
        throw support::RuntimeError("Chat endpoint answered no 'choices'");
    const Value& choice = answer["choices"][0];
    if (!choice.is_object() || !choice.contains("message") || !choice["message"].is_object())
        throw support::RuntimeError("Chat endpoint answered a choice without 'message'");
    const Value& message = choice["message"];
    LMOutput out;
    auto content = message.find("content");
    if (content != message.end() && !content->is_null()) {
        if (!content->is_string()) throw support::RuntimeError("Chat endpoint answered a non-text message content");
        out.text = content->get<std::string>();
    }
    if (options_.response_schema) {
        if (auto v = json_object_in(out.text)) out.structured_output = std::move(*v);
    }
    return out;
}

double OpenAICompatibleLMInvoker::pause_before_retry(int retry) const {
    const auto& r = options_.retry;
    double pause = std::min(r.max_delay, r.base_delay * static_cast<double>(1LL << std::min(retry, 30)));
    if (r.jitter) {
        thread_local std::mt19937_64 rng{std::random_device{}()};
        pause *= std::uniform_real_distribution<double>(0.5, 1.0)(rng);
    }
    return std::max(0.0, pause);
}

LMOutput OpenAICompatibleLMInvoker::invoke(const std::vector<Message>& messages) {
    http::Request req;
    req.method = "POST";
    req.url = options_.base_url + "/chat/completions";
    req.body = request_body(messages).dump(-1, ' ', false, Value::error_handler_t::replace);

    const auto& retry_on = options_.retry.retry_on_exceptions;
    auto retries_error = [&](const support::Error& e) {
        return retry_on.empty() || std::find(retry_on.begin(), retry_on.end(), e.python_type()) != retry_on.end();
    };
    for (int attempt = 0;; ++attempt) {
        const bool last = attempt >= options_.retry.max_retries;
        http::Response res;
        try {
            res = session_->send(req);
        } catch (const http::ConnectError& e) {
            if (last || !retries_error(e)) throw;
            options_.sleep(pause_before_retry(attempt));
            continue;
        } catch (const http::ConnectTimeout& e) {
            if (last || !retries_error(e)) throw;
            options_.sleep(pause_before_retry(attempt));
            continue;
        } catch (const http::ReadTimeout& e) {
            if (last || !retries_error(e)) throw;
            options_.sleep(pause_before_retry(attempt));
            continue;
        }
        if (http::is_retryable_status(res.status) && !last) {
            double pause = pause_before_retry(attempt);
            std::string retry_after = res.header("retry-after");
            if (!retry_after.empty()) {
                try {
                    pause = std::clamp(std::stod(retry_after), 0.0, options_.retry.max_delay);
                } catch (const std::exception&) {
                }
            }
            options_.sleep(pause);
            continue;
        }
        if (!res.ok())
            throw support::RuntimeError("Chat request failed with status " + std::to_string(res.status) + ": " +
                                        error_message_of(res.body));
        return parse_answer(res.body);
    }
}

}  // namespace qavo::platform::qavo_inference
