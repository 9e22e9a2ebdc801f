// The retry loop of HTTP requests and the reading of "Retry-After" (see retry.hpp).
#include "support/net/retry.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "support/core/calendar.hpp"

namespace qavo::support::http {

namespace {

// Lowercase names; the index plus one is the month number, so "Nov" gives 11.
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"monday", "tuesday",  "wednesday", "thursday",
                                                       "friday", "saturday", "sunday"};

// ASCII case-insensitive match against a name already in lowercase. Lengths must be equal, so
// "Sunday" does not match "sun".
bool same_letters(std::string_view text, std::string_view lower_name) {
    if (text.size() != lower_name.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower_name[i]) return false;
    }
    return true;
}

template <size_t N>
int index_of(std::string_view text, const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i)
        if (same_letters(text, names[i])) return static_cast<int>(i);
    return -1;
}

/// The number written by exactly the digits of `text`, or -1.
int digits(std::string_view text) {
    if (text.empty()) return -1;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        // Callers pass at most four characters, so n stays well inside int.
        n = n * 10 + (c - '0');
    }
    return n;
}

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> kDaysIn = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDaysIn[static_cast<size_t>(month - 1)];
}

/// Seconds since the epoch of "HH:MM:SS" on that day, or nullopt when a field is out of range.
std::optional<double> instant(int year, std::string_view month_name, int day, std::string_view time) {
    const int month = index_of(month_name, kMonths) + 1;
    // index_of gives -1 for an unknown month name, so month 0 flags it. The day is checked against
    // that month and year, so 29 Feb 1900 is nullopt.
    if (year < 0 || month == 0 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    if (time.size() != 8 || time[2] != ':' || time[5] != ':') return std::nullopt;
    const int hour = digits(time.substr(0, 2));
    const int minute = digits(time.substr(3, 2));
    const int second = digits(time.substr(6, 2));
    // Second 60 is accepted for a leap second.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
    // For 06 Nov 1994 08:49:37 the time part adds 8*3600 + 49*60 + 37 = 31777 seconds to the day
    // count times 86400.
    return static_cast<double>(days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second);
}

/// Seconds since the epoch of an HTTP-date in any of its three forms, or nullopt.
std::optional<double> http_date(std::string_view v) {
    const size_t comma = v.find(',');
    // Only the asctime form has no comma after the weekday.
    if (comma == std::string_view::npos) {
        // asctime: "Sun Nov  6 08:49:37 1994", a day of one digit after a space
        if (v.size() != 24 || v[3] != ' ' || v[7] != ' ' || v[10] != ' ' || v[19] != ' ' ||
            index_of(v.substr(0, 3), kDays) < 0)
            return std::nullopt;
        // v[8] is a space for a one-digit day ("Nov  6"), so the day is read from v[9] alone.
        const int day = v[8] == ' ' ? digits(v.substr(9, 1)) : digits(v.substr(8, 2));
        return instant(digits(v.substr(20, 4)), v.substr(4, 3), day, v.substr(11, 8));
    }
    const std::string_view name = v.substr(0, comma);
    std::string_view rest = v.substr(comma + 1);
    constexpr std::string_view kGmt = " GMT";
    // The comma forms must continue with a space and end in " GMT". Both are removed, leaving "06
    // Nov 1994 08:49:37" or "06-Nov-94 08:49:37".
    if (rest.size() < kGmt.size() + 1 || rest.front() != ' ' || rest.substr(rest.size() - kGmt.size()) != kGmt)
        return std::nullopt;
    rest = rest.substr(1, rest.size() - 1 - kGmt.size());
    // The weekday name selects the form but is never checked against the date.
    if (index_of(name, kDays) >= 0) {
        // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
        if (rest.size() != 20 || rest[2] != ' ' || rest[6] != ' ' || rest[11] != ' ') return std::nullopt;
        return instant(digits(rest.substr(7, 4)), rest.substr(3, 3), digits(rest.substr(0, 2)), rest.substr(12, 8));
    }
    if (index_of(name, kLongDays) >= 0) {
        // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT", a year of two digits read as Python reads it.
        if (rest.size() != 18 || rest[2] != '-' || rest[6] != '-' || rest[9] != ' ') return std::nullopt;
        int year = digits(rest.substr(7, 2));
        // Two-digit years above 68 become 19xx and the rest 20xx, so 94 gives 1994 and 30 gives
        // 2030. An unreadable year stays -1, which instant rejects.
        if (year >= 0) year += year > 68 ? 1900 : 2000;
        return instant(year, rest.substr(3, 3), digits(rest.substr(0, 2)), rest.substr(10, 8));
    }
    return std::nullopt;
}

std::string_view trim_spaces(std::string_view v) {
    // Only space and tab count as padding; any other whitespace makes the value unreadable.
    auto space = [](char c) { return c == ' ' || c == '\t'; };
    while (!v.empty() && space(v.front())) v.remove_prefix(1);
    while (!v.empty() && space(v.back())) v.remove_suffix(1);
    return v;
}

}  // namespace

std::optional<double> parse_delay_seconds(std::string_view v) {
    v = trim_spaces(v);
    const size_t dot = v.find('.');
    const std::string_view whole = v.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : v.substr(dot + 1);
    auto all_digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A dot needs digits after it, and the whole part needs at least one digit. So "1.", ".5",
    // "+3" and "1e3" give nullopt, while "1.5" gives 1.5.
    const bool fraction_ok = dot == std::string_view::npos || (!fraction.empty() && all_digits(fraction));
    if (whole.empty() || !all_digits(whole) || !fraction_ok) return std::nullopt;
    double seconds = 0;
    // The text is already known to be plain digits with an optional fraction, so from_chars reads
    // all of it.
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    if (error != std::errc() && error != std::errc::result_out_of_range) return std::nullopt;
    // A digit string too large for a double becomes infinity rather than failing, so the cap in
    // parse_retry_after still bounds it.
    if (error == std::errc::result_out_of_range) seconds = std::numeric_limits<double>::infinity();
    return seconds;
}

std::optional<double> parse_retry_after(std::string_view value, double now, double cap) {
    value = trim_spaces(value);
    // Delay-seconds is tried first; only text that is not such a number is read as a date.
    std::optional<double> seconds = parse_delay_seconds(value);
    if (!seconds) {
        const std::optional<double> date = http_date(value);
        if (!date) return std::nullopt;
        // Counted from now and floored at zero. With now 1000, a date at 1030 gives 30 and a date
        // at 900 gives 0; a cap of 10 then turns the 30 into 10.
        seconds = std::max(0.0, *date - now);
    }
    return std::min(*seconds, cap);
}

std::optional<double> retry_after(const Response& response, double cap, const Clock& clock) {
    const std::string value = response.header("retry-after");
    // An empty header value means no pause was asked for.
    if (value.empty()) return std::nullopt;
    return parse_retry_after(value, clock(), cap);
}

Response send_with_retries(Session& session, const Request& request, const RetryPolicy& policy) {
    // n counts attempts from zero, so max_retries 2 allows three sends, and zero or a negative
    // value sends once.
    for (int n = 0;; ++n) {
        const bool last = n >= policy.max_retries;
        std::optional<double> pause;
        std::string failure;
        try {
            Response response = session.send(request);
            const bool again =
                policy.retries_status ? policy.retries_status(response) : is_retryable_status(response.status);
            // The last attempt's answer is returned even when it would otherwise be retried.
            if (last || !again) return response;
            // An answer's own pause wins; if it asks for none (nullopt), backoff(n) decides below.
            pause = policy.asked_pause ? policy.asked_pause(response) : retry_after(response);
            failure = "HTTP " + std::to_string(response.status);
        } catch (const std::exception& e) {
            // Only std::exception-derived failures are caught. A failure is retried only when
            // retries_error is set and accepts it, and the last attempt's failure propagates
            // unchanged.
            if (last || !policy.retries_error || !policy.retries_error(e)) throw;
            failure = e.what();
        }
        // A failed transfer never sets pause, so it always waits backoff(n) or zero.
        const double wait = pause ? *pause : policy.backoff ? policy.backoff(n) : 0.0;
        // on_retry hears of the retry before the sleep, with the same n that backoff received.
        if (policy.on_retry) policy.on_retry(n, wait, failure);
        policy.sleep(wait);
    }
}

}  // namespace qavo::support::http
