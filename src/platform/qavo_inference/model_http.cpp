// What the HTTP model clients share (see model_http.hpp).
#include "platform/qavo_inference/model_http.hpp"

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "support/core/errors.hpp"
#include "support/net/retry.hpp"
#include "support/text/text.hpp"

namespace qavo::platform::qavo_inference {

namespace http = support::http;
using support::Value;

std::optional<Value> json_object_in(const std::string& content) {
    std::string s = support::text::strip(content);
    // Inside a fence, text runs from the end of the first line to the last ```, so a tag such as
    // "```json" is dropped. An unclosed fence gives nullopt, because rfind then finds the opening
    // fence at or before the first newline.
    if (s.rfind("```", 0) == 0) {
        size_t first_line_end = s.find('\n');
        size_t closing = s.rfind("```");
        if (first_line_end == std::string::npos || closing <= first_line_end) return std::nullopt;
        s = support::text::strip(std::string_view(s).substr(first_line_end + 1, closing - first_line_end - 1));
    }
    // Only objects count: text starting with anything else, such as "[1]" or prose, gives nullopt
    // without parsing, as do parse errors.
    if (s.empty() || s.front() != '{') return std::nullopt;
    try {
        Value v = Value::parse(s);
        if (v.is_object()) return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

Value answer_json(const std::string& body, std::string_view who) {
    try {
        return Value::parse(body);
    } catch (const std::exception& e) {
        throw support::RuntimeError(std::string(who) + " answered invalid JSON: " + e.what());
    }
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
    // The fallback is the raw body, cut to its first 500 bytes plus "..." when longer.
    return body.size() > 500 ? body.substr(0, 500) + "..." : body;
}

double retry_pause(const qavo_core::RetryConfig& r, int retry_index) {
    // The shift is capped at 30 so large indexes cannot overflow. With base_delay 1 and max_delay
    // 30, index 3 gives min(30, 8) = 8 and index 10 gives 30.
    double pause = std::min(r.max_delay, r.base_delay * static_cast<double>(1LL << std::min(retry_index, 30)));
    if (r.jitter) {
        // Each thread has its own engine, so concurrent invokers share no generator state; jitter
        // scales the pause by a factor in [0.5, 1.0).
        thread_local std::mt19937_64 rng{std::random_device{}()};
        pause *= std::uniform_real_distribution<double>(0.5, 1.0)(rng);
    }
    // A negative base_delay cannot produce a negative pause.
    return std::max(0.0, pause);
}

http::Response send_with_retries(http::Session& session, const http::Request& request,
                                 const qavo_core::RetryConfig& retry, const Sleeper& sleep,
                                 const std::function<std::optional<double>(const http::Response&)>& server_delay,
                                 RetriedTimeouts timeouts) {
    const auto& retry_on = retry.retry_on_exceptions;
    // An empty retry_on_exceptions retries every connection error kind; otherwise the error's
    // kind_name must be listed.
    auto named = [&](const support::Error& e) {
        return retry_on.empty() || std::find(retry_on.begin(), retry_on.end(), e.kind_name()) != retry_on.end();
    };
    http::RetryPolicy policy;
    policy.max_retries = retry.max_retries;
    policy.retries_error = [&](const std::exception& e) {
        if (const auto* c = dynamic_cast<const http::ConnectError*>(&e)) return named(*c);
        if (const auto* t = dynamic_cast<const http::ConnectTimeout*>(&e)) return named(*t);
        // Read time-outs are retried only under ConnectAndRead; any exception type not matched
        // here is never retried.
        if (const auto* t = dynamic_cast<const http::ReadTimeout*>(&e))
            return timeouts == RetriedTimeouts::ConnectAndRead && named(*t);
        return false;
    };
    policy.asked_pause = [&](const http::Response& res) {
        // The Retry-After header wins over server_delay; either is clamped to [0, max_delay], and
        // nullopt leaves the pause to backoff.
        std::optional<double> wait = http::retry_after(res, retry.max_delay);
        if (!wait && server_delay) wait = server_delay(res);
        if (wait) wait = std::clamp(*wait, 0.0, retry.max_delay);
        return wait;
    };
    policy.backoff = [&](int n) { return retry_pause(retry, n); };
    policy.sleep = sleep;
    return http::send_with_retries(session, request, policy);
}

void sleep_for_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace qavo::platform::qavo_inference
