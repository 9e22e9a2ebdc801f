// The one retry loop of HTTP requests, and the one reading of the pause an answer asks for
// ("Retry-After"). What is tried again, after which pause, is each caller's policy.
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "support/net/http.hpp"

namespace qavo::support::http {

/// The number of delay-seconds ("120", "1.5": digits, with a fraction allowed, spaces around
/// them) a header writes; nullopt for anything else (empty, a sign, an exponent, a unit).
std::optional<double> parse_delay_seconds(std::string_view value);

/// Seconds that a "Retry-After" value asks to wait, at most `cap`: delay-seconds (digits, with a
/// fraction allowed), or an HTTP-date (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850
/// "Sunday, 06-Nov-94 08:49:37 GMT" or asctime "Sun Nov  6 08:49:37 1994") counted from `now`
/// (seconds since the Unix epoch), a date already past asking for none. nullopt for an empty or
/// unreadable value (a sign, an exponent, a unit, a date that does not exist).
std::optional<double> parse_retry_after(std::string_view value, double now,
                                        double cap = std::numeric_limits<double>::infinity());

/// The pause the "Retry-After" header of `response` asks for (parse_retry_after), the time now
/// taken from `clock`; nullopt when it has none or none that reads.
std::optional<double> retry_after(const Response& response, double cap = std::numeric_limits<double>::infinity(),
                                  const Clock& clock = system_clock());

/// What `send_with_retries` tries again, and after which pause.
struct RetryPolicy {
    /// Attempts after the first; an answer or failure of the last attempt is the caller's.
    int max_retries = 0;
    /// Whether an answer is asked for again; unset: 429 and 5xx (is_retryable_status).
    std::function<bool(const Response&)> retries_status;
    /// Whether a failed transfer is tried again; unset: none is.
    std::function<bool(const std::exception&)> retries_error;
    /// The pause an answer that is asked for again asks for itself (seconds), or nullopt;
    /// unset: its "Retry-After" (retry_after), uncapped.
    std::function<std::optional<double>(const Response&)> asked_pause;
    /// The pause before retry `n` (0 for the first) where the answer asks for none, or the
    /// transfer failed; unset: none.
    std::function<double(int n)> backoff;
    /// Told of retry `n` before its pause: the pause and what failed ("HTTP 503", or the
    /// failure's text).
    std::function<void(int n, double pause, const std::string& failure)> on_retry;
    /// Waits the pauses.
    Sleeper sleep;
};

/// Sends `request` through `session` until an answer is not to be asked for again or the
/// retries are spent, and answers that answer; a failure that is not tried again, or that of
/// the last attempt, is raised as it came.
Response send_with_retries(Session& session, const Request& request, const RetryPolicy& policy);

}  // namespace qavo::support::http
