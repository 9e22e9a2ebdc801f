// The library's HTTP session against a loopback server: bodies, headers, streaming, errors.
#include <gtest/gtest.h>

#include "loopback_http_server.hpp"
#include "support/net/http.hpp"

namespace http = qavo::support::http;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;

TEST(HttpSessionProtocol, SendsBodiesAndHeadersAndStreamsAnswers) {
    // The reply echoes the method, the raw target and the body, so the assertions see exactly what
    // the session put on the wire; X-Echo returns whatever arrived under x-test, which only the
    // session's default headers supply.
    LoopbackHttpServer server([](const HttpExchange& ex) {
        HttpReply r(ex.path() == "/missing" ? 404 : 200, ex.method + " " + ex.target + " " + ex.body, "text/plain");
        r.headers.emplace_back("X-Echo", ex.header("x-test"));
        return r;
    });
    http::SessionOptions o;
    o.default_headers.emplace_back("X-Test", "yes");
    http::Session session(o);
    http::Request req;
    req.method = "PUT";
    req.url = server.url() + "/a?b=" + http::url_encode("x y/z");
    req.body = "payload";
    http::Response res = session.send(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "PUT /a?b=x%20y%2Fz payload");
    EXPECT_EQ(res.header("x-echo"), "yes");

    std::string streamed;
    req.method = "GET";
    req.url = server.url() + "/missing";
    // With on_data set, the body goes to the callback in pieces and res.body stays empty, even for
    // a 404.
    req.on_data = [&](std::string_view piece) { streamed += piece; };
    res = session.send(req);
    EXPECT_EQ(res.status, 404);  // an error status is an answer
    EXPECT_FALSE(res.ok());
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(streamed, "GET /missing ");
    EXPECT_TRUE(http::is_retryable_status(429) && http::is_retryable_status(503) && !http::is_retryable_status(404));
}

TEST(HttpSessionProtocol, SortsTransportFailuresIntoRetryableKinds) {
    http::Session session;
    http::Request req;
    // Nothing listens on this port, so the failure comes from connecting rather than from an
    // answer.
    req.url = "http://127.0.0.1:" + std::to_string(qavo::testing::unused_loopback_port()) + "/";
    EXPECT_THROW(session.send(req), http::ConnectError);

    // kNoAnswer makes the server hold back its reply, so the 0.3-second request timeout has to end
    // the read.
    LoopbackHttpServer slow(
        [](const HttpExchange&) { return HttpReply(200, "late", "text/plain", {}, qavo::testing::kNoAnswer); });
    req.url = slow.url();
    req.timeout = 0.3;
    EXPECT_THROW(session.send(req), http::ReadTimeout);

    LoopbackHttpServer failing([](const HttpExchange&) { return HttpReply(200, "x"); });
    req.url = failing.url();
    // Clears the per-request timeout left over from the slow case.
    req.timeout.reset();
    req.on_data = [](std::string_view) { throw std::runtime_error("consumer failed"); };
    EXPECT_THROW(session.send(req), std::runtime_error);  // the consumer's own error comes back
    // The scheme is refused before any socket is opened, so the unreachable host never matters.
    req.url = "notaurl://x";
    req.on_data = nullptr;
    EXPECT_THROW(session.send(req), http::UnsupportedScheme);  // refused before any connection
}
