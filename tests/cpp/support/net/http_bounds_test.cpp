// What the HTTP layer refuses and how it ends transfers: schemes, non-public addresses, stalls,
// trickles, inflation, bad time-outs and Ctrl-C.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "file_server.hpp"
#include "support/net/http.hpp"
#include "support/system/interrupt.hpp"
#include "test_support.hpp"

namespace http = qavo::support::http;
using qavo::testing::answer;
using qavo::testing::Exchange;
using qavo::testing::FileServer;
using qavo::testing::RawReply;

namespace {

RawReply plain(const std::string& body) { return RawReply{answer(200, body, {{"Content-Type", "text/plain"}})}; }

}  // namespace

TEST(HttpBounds, OnlyHttpAndHttpsAreFetchedRedirectsIncluded) {
    http::Session session;
    for (const char* address : {"gopher://127.0.0.1:70/_x", "dict://127.0.0.1:2628/d:x", "ftp://127.0.0.1/x",
                                "file:///etc/passwd", "127.0.0.1/x", "ldap://127.0.0.1/"}) {
        http::Request req;
        req.url = address;
        EXPECT_THROW(session.send(req), http::UnsupportedScheme) << address;
    }
    FileServer server([](const Exchange&, int) { return RawReply{answer(302, "", {{"Location", "dict://127.0.0.1:2628/x"}})}; });
    http::Request req;
    req.url = server.url();
    req.follow_redirects = true;
    try {
        session.send(req);
        ADD_FAILURE() << "a redirect to dict:// was followed";
    } catch (const http::UnsupportedScheme& e) {
        EXPECT_NE(std::string(e.what()).find("dict://127.0.0.1:2628/x"), std::string::npos) << e.what();
    }
}

TEST(HttpBounds, PublicOnlyRequestsNeverReachPrivateAddresses) {
    FileServer server([](const Exchange&, int) { return plain("secret"); });
    http::Session session;
    http::Request req;
    req.public_addresses_only = true;
    // A numeric loopback address and a name that resolves to one are refused at connect time.
    for (const std::string& address : {server.url(), server.url().replace(7, 9, "localhost")}) {
        req.url = address;
        EXPECT_THROW(session.send(req), http::PrivateAddressError) << address;
    }
    EXPECT_TRUE(server.requests().empty());

    // Through a proxy the proxy resolves names itself: the addresses asked for, and every
    // redirect, are checked by name here. The "proxy" answers a redirect to loopback.
    FileServer proxy([&](const Exchange&, int) {
        return RawReply{answer(302, "", {{"Location", server.url("/secret")}})};
    });
    req.url = "http://example.invalid/page";
    req.proxy = proxy.url("");
    req.follow_redirects = true;
    EXPECT_THROW(session.send(req), http::PrivateAddressError);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(server.requests().empty());
    req.url = server.url();
    EXPECT_THROW(session.send(req), http::PrivateAddressError);  // asked for outright
    EXPECT_EQ(proxy.requests().size(), 1u);

    // Unless allowed, as for every configured service.
    req = http::Request{};
    req.url = server.url();
    EXPECT_EQ(session.send(req).body, "secret");
}

TEST(HttpBounds, AStallEndsTheTransferWhenTheReadTimeOutRunsOut) {
    // 3 seconds of silence mid-body against a 1-second bound: fails (no several seconds' grace).
    const std::string body(5000, 'x');
    FileServer server([&](const Exchange&, int) {
        RawReply r = plain(body);
        r.pause_after = r.bytes.size() - 1000;
        r.pause = 3.0;
        return r;
    });
    http::Session session;
    http::Request req;
    req.url = server.url();
    req.read_timeout = 1.0;
    try {
        session.send(req);
        ADD_FAILURE() << "the stall was waited out";
    } catch (const http::BodyTimeout& e) {
        EXPECT_NE(std::string(e.what()).find("No data from " + server.url() + " for 1 seconds"), std::string::npos)
            << e.what();
    }
}

TEST(HttpBounds, ATransferSlowerThanTheMinimumRateFails) {
    // A byte every 20 ms never stalls, but stays far below 200 bytes a second.
    FileServer server([](const Exchange&, int) {
        RawReply r = plain(std::string(60, 'x'));
        r.trickle = 1;
        r.trickle_pause = 0.02;
        return r;
    });
    http::Session session;
    http::Request req;
    req.url = server.url();
    req.min_rate = 200;
    req.min_rate_window = 1.0;
    try {
        session.send(req);
        ADD_FAILURE() << "the trickle was accepted";
    } catch (const http::ReadTimeout& e) {
        EXPECT_NE(std::string(e.what()).find("slower than 200 bytes a second over 1 seconds (min_rate)"), std::string::npos)
            << e.what();
    }
    req.min_rate = 0;  // no bound: the trickle arrives whole
    EXPECT_EQ(session.send(req).body.size(), 60u);
}

TEST(HttpBounds, AnAnswerThatInflatesPastTheRatioIsRefused) {
    // 80 MiB of zeros in about 80 KB of gzip.
    const std::string coded = qavo::testing::gzip(std::string(80u << 20, '\0'));
    FileServer server([&](const Exchange&, int) {
        return RawReply{answer(200, coded, {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}})};
    });
    http::Session session;
    http::Request req;
    req.url = server.url();
    unsigned long long taken = 0;
    req.on_data = [&](std::string_view piece) { taken += piece.size(); };
    try {
        session.send(req);
        ADD_FAILURE() << "the bomb was inflated";
    } catch (const http::ResponseTooLarge& e) {
        EXPECT_NE(std::string(e.what()).find("(max_inflation_ratio)"), std::string::npos) << e.what();
    }
    EXPECT_LT(taken, (65ull << 20) + (1u << 20));
    req.max_inflation_ratio = 0;
    taken = 0;
    session.send(req);
    EXPECT_EQ(taken, 80ull << 20);
}

TEST(HttpBounds, TimeOutsThatWouldNeverEndAWaitAreRefused) {
    FileServer server([](const Exchange&, int) { return plain("x"); });
    http::Session session;
    struct Case {
        const char* name;
        void (*set)(http::Request&);
    };
    const Case cases[] = {
        {"connect_timeout 0", [](http::Request& r) { r.connect_timeout = 0; }},
        {"connect_timeout -1", [](http::Request& r) { r.connect_timeout = -1; }},
        {"read_timeout 0", [](http::Request& r) { r.read_timeout = 0; }},
        {"read_timeout NaN", [](http::Request& r) { r.read_timeout = std::nan(""); }},
        {"timeout -5", [](http::Request& r) { r.timeout = -5; }},
        {"min_rate_window 0", [](http::Request& r) { r.min_rate_window = 0; }},
    };
    for (const auto& c : cases) {
        http::Request req;
        req.url = server.url();
        c.set(req);
        EXPECT_THROW(session.send(req), qavo::support::ValueError) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_THROW(http::positive_timeout(0, "timeout"), qavo::support::ValueError);
    EXPECT_EQ(http::positive_timeout(2.5, "timeout"), 2.5);
}

TEST(HttpBounds, CtrlCStopsATransferAndAPauseBetweenAttempts) {
    // The stop comes once the request has arrived, and the answer never comes; without the
    // stop the transfer would end unanswered after a minute.
    {
        const qavo::testing::CtrlC ctrl_c;
        FileServer server([&](const Exchange&, int) {
            ctrl_c.press();
            RawReply r = plain("late");
            r.delay = qavo::testing::kNoAnswer;
            return r;
        });
        http::Session session;
        http::Request req;
        req.url = server.url();
        EXPECT_THROW(session.send(req), qavo::support::Interrupted);
    }
    // Without the stop the pause would simply end, after an hour: however late a busy machine
    // runs the stop, it comes first.
    {
        qavo::testing::InterruptAfter ctrl_c(0.3);
        EXPECT_THROW(http::system_sleeper()(3600.0), qavo::support::Interrupted);
    }
}

TEST(HttpBounds, LibcurlIsLoadedByTheFirstTransferNotAtStartUp) {
    // It and the libraries it needs would otherwise add to every start-up.
    auto mapped = [] {
        std::ifstream maps("/proc/self/maps");
        return std::string(std::istreambuf_iterator<char>(maps), {}).find("/libcurl") != std::string::npos;
    };
    EXPECT_FALSE(mapped());
    FileServer server([](const Exchange&, int) { return plain("hello"); });
    http::Session session;
    http::Request req;
    req.url = server.url();
    EXPECT_EQ(session.send(req).body, "hello");
    EXPECT_TRUE(mapped());
}
