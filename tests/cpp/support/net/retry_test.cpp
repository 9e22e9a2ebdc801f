// The reading of "Retry-After" (its dates against CPython's email.utils) and the retry loop
// against a loopback site.
#include "support/net/retry.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "page_server.hpp"
#include "support/core/value.hpp"

namespace http = qavo::support::http;
using qavo::support::Value;
using qavo::testing::PageReply;
using qavo::testing::PageServer;

namespace {

// "Sun, 06 Nov 1994 08:49:07 GMT": half a minute before the dates below.
constexpr double kNow = 784111747;

}  // namespace

// Delay-seconds allow surrounding blanks, leading zeros and a decimal fraction; both readers must
// agree on each value.
TEST(RetryAfter, ReadsDelaySecondsAndEachFormOfDate) {
    const std::vector<std::pair<std::string, double>> delays = {
        {"120", 120}, {"0", 0}, {" 7\t", 7}, {"1.5", 1.5}, {"007", 7},
    };
    for (const auto& [value, seconds] : delays) {
        ASSERT_TRUE(http::parse_retry_after(value, kNow).has_value()) << value;
        EXPECT_DOUBLE_EQ(*http::parse_retry_after(value, kNow), seconds) << value;
        EXPECT_DOUBLE_EQ(*http::parse_delay_seconds(value), seconds) << value;
    }
    // Dates in the three accepted layouts, one per line of the pattern: comma-and-day-name, dashed
    // with full weekday and two-digit year, and the asctime layout with a space-padded day.
    const std::vector<std::string> dates = {
        "Sun, 06 Nov 1994 08:49:37 GMT",  "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
        "sun, 06 NOV 1994 08:49:37 GMT",  "Thu, 29 Feb 2024 23:59:59 GMT",  "Fri, 31 Dec 1999 00:00:00 GMT",
        "Wednesday, 01-Mar-00 12:00:00 GMT", "Tuesday, 01-Jan-69 00:00:00 GMT", "Sat Dec 31 23:59:59 2099",
        "Mon Jan 01 00:00:00 2001",       "  Sun, 06 Nov 1994 08:49:38 GMT ",
        // A leap second, in each form: the minute's sixty-first second is a time of day.
        "Sun, 06 Nov 1994 08:49:60 GMT", "Sunday, 06-Nov-94 08:49:60 GMT", "Sun Nov  6 08:49:60 1994",
        // A two-digit year up to 68 is of this century, from 69 of the last one.
        "Thursday, 01-Jan-68 00:00:00 GMT", "Wednesday, 01-Jan-69 00:00:00 GMT",
    };
    // Python turns each stripped date into epoch seconds, and the expected pause is that minus
    // kNow, floored at zero.
    Value oracle = Value::parse(qavo::testing::run_python(
        "import json,sys,email.utils as u\n"
        "print(json.dumps([u.mktime_tz(u.parsedate_tz(d.strip())) for d in json.load(sys.stdin)]))\n",
        Value(dates).dump()));
    for (size_t i = 0; i < dates.size(); ++i) {
        const auto seconds = http::parse_retry_after(dates[i], kNow);
        ASSERT_TRUE(seconds.has_value()) << dates[i];
        EXPECT_DOUBLE_EQ(*seconds, std::max(0.0, oracle[i].get<double>() - kNow)) << dates[i];
        // A date is no number of delay-seconds.
        EXPECT_FALSE(http::parse_delay_seconds(dates[i]).has_value()) << dates[i];
    }
    // 08:49:37 is 30 seconds after kNow at 08:49:07.
    EXPECT_DOUBLE_EQ(*http::parse_retry_after("Sun, 06 Nov 1994 08:49:37 GMT", kNow), 30);
    // Second 60 rolls over into 08:50:00, which is 53 seconds after 08:49:07.
    EXPECT_DOUBLE_EQ(*http::parse_retry_after("Sun, 06 Nov 1994 08:49:60 GMT", kNow), 53);  // 08:50:00
    // 2068-01-01 00:00:00, not 1968.
    EXPECT_DOUBLE_EQ(*http::parse_retry_after("Thursday, 01-Jan-68 00:00:00 GMT", kNow), 3092601600 - kNow);
}

TEST(RetryAfter, RefusesBadValuesAndCapsLongPauses) {
    // Refused values include signs, units, exponents, hex, inf and nan, a bare leading or trailing
    // dot, zones other than GMT, impossible dates (31 Feb, 29 Feb 1900), hour 24 and minute 60, a
    // one-digit day in the comma layout, a weekday name of the wrong length for its layout, a
    // one-space day, a two-digit year or one-digit hour in asctime, and separators replaced by
    // "x".
    for (const std::string value : {"", "  ", "-5", "+5", "5s", "1e3", "inf", "nan", ".5", "5.", "1.2.3", "0x10",
                                    "5 5", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 UTC",
                                    "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 29 Feb 1900 08:49:37 GMT",
                                    "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:00 GMT",
                                    "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
                                    "Funday, 06-Nov-94 08:49:37 GMT", "Sun, 06-Nov-94 08:49:37 GMT",
                                    "Sunday, 06 Nov 1994 08:49:37 GMT", "Sun Nov 6 08:49:37 1994",
                                    "Sun Nov  6 08:49:37 94", "Sun Nov  6 8:49:37 1994", "tomorrow",
                                    // a second past the leap second; a field run into the next
                                    "Sun, 06 Nov 1994 08:49:61 GMT", "Sun, 06xNov 1994 08:49:37 GMT",
                                    "Sun, 06 Novx1994 08:49:37 GMT", "Sun, 06 Nov 1994x08:49:37 GMT",
                                    "Sunday, 06xNov-94 08:49:37 GMT", "Sunday, 06-Novx94 08:49:37 GMT",
                                    "Sunday, 06-Nov-94x08:49:37 GMT"}) {
        EXPECT_FALSE(http::parse_retry_after(value, kNow).has_value()) << '"' << value << '"';
    }
    // A date already past asks for no pause; a cap bounds numbers and dates alike.
    EXPECT_DOUBLE_EQ(*http::parse_retry_after("Sun, 06 Nov 1994 08:49:37 GMT", kNow + 100), 0);
    EXPECT_DOUBLE_EQ(*http::parse_retry_after("7200", kNow, 3600), 3600);
    EXPECT_DOUBLE_EQ(*http::parse_retry_after("Mon, 07 Nov 1994 08:49:37 GMT", kNow, 3600), 3600);
    // Four hundred nines overflow a double to infinity; the cap of 60 still bounds it, and without
    // a cap infinity comes back as is.
    EXPECT_DOUBLE_EQ(*http::parse_retry_after(std::string(400, '9'), kNow, 60), 60);
    EXPECT_EQ(*http::parse_retry_after(std::string(400, '9'), kNow), std::numeric_limits<double>::infinity());

    http::Response response;
    // With no Retry-After header there is nothing to read, so the result is empty rather than
    // zero.
    EXPECT_FALSE(http::retry_after(response).has_value());
    response.headers.emplace_back("retry-after", "Sun, 06 Nov 1994 08:49:37 GMT");
    // The header is found by its lower-case name here; the third argument supplies the clock,
    // pinned to kNow.
    EXPECT_DOUBLE_EQ(*http::retry_after(response, 3600, [] { return kNow; }), 30);
}

TEST(SendWithRetries, WaitsWhatAnswersAskOrTheBackOffAndStopsWhenSpent) {
    PageServer site;
    int calls = 0;
    site.route("/flaky", [&](const auto&) {
        PageReply r;
        // The first call answers 503 with Retry-After 2, the second 500 without it, and the third
        // 200.
        r.status = ++calls == 1 ? 503 : calls == 2 ? 500 : 200;
        if (calls == 1) r.headers.emplace_back("Retry-After", "2");
        r.body = "answer " + std::to_string(calls);
        return r;
    });
    site.route("/down", [](const auto&) { return qavo::testing::html_reply("down", 503); });
    site.route("/missing", [](const auto&) { return qavo::testing::html_reply("no", 404); });

    std::vector<double> pauses;
    std::vector<std::string> told;
    http::RetryPolicy policy;
    policy.max_retries = 3;
    // Retry n starts at 0. The first pause is 2 because the header takes precedence over
    // backoff(0) = 10; the second has no header, so it is backoff(1) = 11.
    policy.backoff = [](int n) { return 10.0 + n; };
    policy.on_retry = [&](int n, double pause, const std::string& failure) {
        told.push_back(std::to_string(n) + " " + std::to_string(static_cast<int>(pause)) + " " + failure);
    };
    // Records each pause instead of sleeping, so the test runs instantly and can check the waits.
    policy.sleep = [&](double s) { pauses.push_back(s); };
    http::Session session;
    http::Request request;

    request.url = site.url("/flaky");
    http::Response answer = http::send_with_retries(session, request, policy);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "answer 3");
    EXPECT_EQ(pauses, (std::vector<double>{2, 11}));
    EXPECT_EQ(told, (std::vector<std::string>{"0 2 HTTP 503", "1 11 HTTP 500"}));

    // An answer not to be asked for again is answered at once; the last one once retries are spent.
    pauses.clear();
    request.url = site.url("/missing");
    // A 404 is not retried by default, so it comes back at once with no pause.
    EXPECT_EQ(http::send_with_retries(session, request, policy).status, 404);
    EXPECT_TRUE(pauses.empty());
    policy.max_retries = 1;
    request.url = site.url("/down");
    // With one retry allowed, /down is asked twice, backoff(0) = 10 is the only pause, and the
    // final 503 is returned rather than thrown.
    EXPECT_EQ(http::send_with_retries(session, request, policy).status, 503);
    EXPECT_EQ(site.count("/down"), 2);
    EXPECT_EQ(pauses, (std::vector<double>{10}));

    // The caller's statuses and its own reading of the pause.
    pauses.clear();
    // The caller's predicate now treats 404 as retryable.
    policy.retries_status = [](const http::Response& r) { return r.status == 404; };
    policy.asked_pause = [](const http::Response&) { return std::optional<double>(0.25); };
    request.url = site.url("/missing");
    EXPECT_EQ(http::send_with_retries(session, request, policy).status, 404);
    // asked_pause overrides the reading of Retry-After: one retry waits 0.25 seconds, then the
    // second 404 is returned.
    EXPECT_EQ(pauses, (std::vector<double>{0.25}));
    request.url = site.url("/down");
    EXPECT_EQ(http::send_with_retries(session, request, policy).status, 503);
}

TEST(SendWithRetries, RaisesFailuresItIsNotToTryAgainAndTheLastOne) {
    // A port nothing listens on: the connection is refused.
    int port = 0;
    // Binding and then closing leaves a port with no listener, so connecting to it is refused.
    const int fd = qavo::testing::listen_on_loopback(port);
    ::close(fd);
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    http::Session session;
    std::vector<double> pauses;
    http::RetryPolicy policy;
    policy.max_retries = 2;
    policy.backoff = [](int n) { return 1.0 + n; };
    policy.sleep = [&](double s) { pauses.push_back(s); };

    EXPECT_THROW(http::send_with_retries(session, request, policy), http::ConnectError);
    // By default a refused connection is not retried: it is thrown at once with no pause.
    EXPECT_TRUE(pauses.empty());

    std::vector<std::string> failures;
    policy.retries_error = [](const std::exception& e) {
        return dynamic_cast<const http::ConnectError*>(&e) != nullptr;
    };
    policy.on_retry = [&](int, double, const std::string& failure) { failures.push_back(failure); };
    // Once retries_error accepts ConnectError, two retries wait backoff 1 and 2, and the third
    // failure is thrown.
    EXPECT_THROW(http::send_with_retries(session, request, policy), http::ConnectError);
    EXPECT_EQ(pauses, (std::vector<double>{1, 2}));
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_FALSE(failures[0].empty());
}
