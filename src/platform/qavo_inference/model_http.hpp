// What the HTTP model clients share: their retry policy over the library's one retry loop
// (connection failures, time-outs and 429/5xx answers sent again after a pause that doubles per
// retry, unless the answer says how long to wait), the default time-out, and reading error
// texts and JSON objects out of answers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/qavo_core/schema.hpp"
#include "support/net/http.hpp"

namespace qavo::platform::qavo_inference {

/// Seconds a model request may take when the settings name no time-out.
inline constexpr double kDefaultModelTimeout = 60.0;

/// The JSON object inside an answer text: the text itself, or the body of a ``` fence around
/// it; nullopt when there is none.
std::optional<support::Value> json_object_in(const std::string& content);

/// The JSON of a model service's answer `body`; RuntimeError "<who> answered invalid JSON: ..."
/// when it is none.
support::Value answer_json(const std::string& body, std::string_view who);

/// The message of an error answer ({"error": {"message": ...}} or {"error": "..."}), else the
/// body itself (cut to 500 characters).
std::string error_message_of(const std::string& body);

/// Waits between attempts (seconds).
using Sleeper = std::function<void(double)>;

/// The pause before retry `retry` (0 for the first): base_delay doubled per retry, capped at
/// max_delay, scattered down to half by jitter.
double retry_pause(const qavo_core::RetryConfig& retry, int retry_index);

/// The time-outs `send_with_retries` sends a request again after: those of connecting and of
/// reading the answer, or those of connecting alone (a client whose requests are long to answer
/// raises a read time-out at once rather than ask the service for the work again).
enum class RetriedTimeouts { ConnectAndRead, ConnectOnly };

/// Sends `request` and answers the first answer that is not retried (a success or an error
/// status the caller reports), or the last one once `retry.max_retries` retries are spent.
/// Connection failures and the time-outs `timeouts` names are retried while
/// `retry.retry_on_exceptions` is empty or names their Python type; the last one is raised.
/// The pause after a retried status is the "Retry-After" header (seconds or a date), else what
/// `server_delay` reads from the answer, else `retry_pause`, capped at max_delay.
support::http::Response send_with_retries(
    support::http::Session& session, const support::http::Request& request, const qavo_core::RetryConfig& retry,
    const Sleeper& sleep,
    const std::function<std::optional<double>(const support::http::Response&)>& server_delay = {},
    RetriedTimeouts timeouts = RetriedTimeouts::ConnectAndRead);

/// Sleeps for `seconds` (a `Sleeper` for clients that are given none).
void sleep_for_seconds(double seconds);

}  // namespace qavo::platform::qavo_inference
