// The OpenAI-compatible embedding client against a loopback double of the endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "loopback_http_server.hpp"
#include "platform/qavo_inference/em_invoker.hpp"
#include "platform/qavo_inference/openai_compatible.hpp"
#include "test_support.hpp"

namespace inf = qavo::platform::qavo_inference;
using qavo::support::Value;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;

namespace {

/// Embeds text t as [len(t), first byte], answering the items in reverse order as some
/// servers do (the "index" fields give the order).
HttpReply embeddings(const HttpExchange& ex) {
    // Walking the input from the last item down makes the reply list run in reverse, while each
    // item keeps its original "index".
    Value req = Value::parse(ex.body);
    Value data = Value::array();
    for (size_t i = req["input"].size(); i-- > 0;) {
        std::string t = req["input"][i];
        data.push_back(Value{{"object", "embedding"}, {"index", i},
                             {"embedding", Value::array({double(t.size()), double(static_cast<unsigned char>(t[0]))})}});
    }
    return {200, Value{{"object", "list"}, {"data", data}, {"model", req["model"]}}.dump()};
}

Value config(const std::string& url, int batch_size = 100) {
    return Value{{"base_url", url + "/v1"}, {"batch_size", batch_size}, {"retry_delay", 0.01}, {"timeout", 5}};
}

}  // namespace

// batch_size 2 splits five inputs into [a, bb], [ccc, dddd] and [e], which is three requests;
// vector i starting with the length of input i shows that the reversed items are put back in order
// by "index".
TEST(OpenAICompatibleProtocol, BatchesInputsAndKeepsInputOrder) {
    LoopbackHttpServer server(embeddings);
    auto invoker = inf::build_em_invoker("openai-compatible/embed-small", Value{{"api_key", "sk-1"}}, config(server.url(), 2));
    auto vectors = invoker->invoke({"a", "bb", "ccc", "dddd", "e"});
    ASSERT_EQ(vectors.size(), 5u);
    const float lengths[] = {1, 2, 3, 4, 1};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(vectors[i][0], lengths[i]) << i;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/v1/embeddings");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-1");
    EXPECT_EQ(Value::parse(requests[0].body)["model"], "embed-small");
    EXPECT_EQ(Value::parse(requests[2].body)["input"], Value::array({"e"}));
}

// Traced: a 429 with Retry-After 0, then a 503, then success makes three calls, and "xy" embeds to
// length 2.
TEST(OpenAICompatibleProtocol, RetriesRateLimitsAndServerErrorsThenFailsClearly) {
    std::atomic<int> calls{0};
    LoopbackHttpServer server([&](const HttpExchange& ex) {
        int n = calls++;
        if (n == 0) return HttpReply{429, R"({"error":{"message":"slow down"}})", "application/json", {{"Retry-After", "0"}}};
        if (n == 1) return HttpReply{503, "unavailable"};
        return embeddings(ex);
    });
    auto invoker = inf::build_em_invoker("openai-compatible/m", Value(), config(server.url()));
    EXPECT_EQ(invoker->invoke({"xy"})[0][0], 2.0f);
    EXPECT_EQ(calls.load(), 3);

    // A 400 is raised after one request, with the body's error.message in the text.
    LoopbackHttpServer bad([](const HttpExchange&) {
        return HttpReply{400, R"({"error":{"message":"input too long","type":"invalid_request_error"}})"};
    });
    auto failing = inf::build_em_invoker("openai-compatible/m", Value(), config(bad.url()));
    try {
        failing->invoke({"x"});
        FAIL();
    } catch (const qavo::support::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Embedding request failed with status 400: input too long");
    }
    EXPECT_EQ(bad.requests().size(), 1u);  // a client error is not retried

    // An empty "data" list for one input raises RuntimeError rather than returning fewer vectors.
    LoopbackHttpServer short_answer([](const HttpExchange&) { return HttpReply{200, R"({"data":[]})"}; });
    EXPECT_THROW(inf::build_em_invoker("openai-compatible/m", Value(), config(short_answer.url()))->invoke({"x"}),
                 qavo::support::RuntimeError);
}

// The pauses between attempts: "Retry-After" where the answer gives it, else retry_delay
// doubled per retry, both at most 30 s (a doubling without end would wait hours); a read
// time-out is raised at once, a connection refused retried.
TEST(OpenAICompatibleProtocol, PausesDoubleUpToTheirBoundAndAReadTimeOutIsNotRetried) {
    // This builds the invoker directly, with retry_delay 10 s and a sleeper that records pauses.
    auto invoker = [](const std::string& url, std::vector<double>* pauses, int max_retries, double timeout) {
        inf::OpenAICompatibleOptions o;
        o.base_url = url + "/v1";
        o.model = "m";
        o.max_retries = max_retries;
        o.retry_delay = 10;
        o.timeout = timeout;
        o.sleep = [pauses](double seconds) { pauses->push_back(seconds); };
        return std::make_shared<inf::OpenAICompatibleEMInvoker>(std::move(o));
    };
    std::atomic<int> calls{0};
    LoopbackHttpServer busy([&](const HttpExchange&) {
        return calls++ == 0 ? HttpReply{429, "{}", "application/json", {{"Retry-After", "120"}}} : HttpReply{503, "down"};
    });
    std::vector<double> pauses;
    try {
        invoker(busy.url(), &pauses, 5, 5)->invoke({"x"});
        FAIL();
    } catch (const qavo::support::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Embedding request failed with status 503: down");
    }
    // Traced: Retry-After 120 is cut to 30; the 503 retries then wait 10×2 = 20, and 40, 80 and
    // 160, each cut to 30. Five retries make six calls, and the last 503 is raised.
    EXPECT_EQ(pauses, (std::vector<double>{30, 20, 30, 30, 30}));
    EXPECT_EQ(calls.load(), 6);

    LoopbackHttpServer slow(
        [](const HttpExchange&) { return HttpReply{200, "{}", "application/json", {}, qavo::testing::kNoAnswer}; });
    pauses.clear();
    // A read time-out is raised at once: one request and no pause.
    EXPECT_THROW(invoker(slow.url(), &pauses, 3, 0.2)->invoke({"x"}), qavo::support::http::ReadTimeout);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(slow.requests().size(), 1u);

    // The server is destroyed with its scope, so its URL refuses connections; a refusal is retried
    // with pauses 10 and 20, then ConnectError is raised.
    std::string closed;
    {
        LoopbackHttpServer gone([](const HttpExchange&) { return HttpReply{200, "{}"}; });
        closed = gone.url();
    }
    pauses.clear();
    EXPECT_THROW(invoker(closed, &pauses, 2, 5)->invoke({"x"}), qavo::support::http::ConnectError);
    EXPECT_EQ(pauses, (std::vector<double>{10, 20}));
}

TEST(OpenAICompatibleProtocol, BuilderChecksModelIdsAndSettings) {
    EXPECT_THROW(inf::build_em_invoker("no-provider"), qavo::support::ValueError);
    EXPECT_EQ(qavo::testing::error_of([] { inf::build_em_invoker("no-provider"); }),
              "Invalid model_id 'no-provider': expected 'provider/model'");
    EXPECT_THROW(inf::build_em_invoker("unknown/m"), qavo::support::ValueError);
    EXPECT_EQ(qavo::testing::error_of([] { inf::build_em_invoker("unknown/m"); }),
              "Unsupported embedding provider: unknown (known: 'openai', 'openai-compatible'; add one with "
              "register_em_invoker_provider('unknown', factory))");
    EXPECT_THROW(inf::build_em_invoker("openai-compatible/m"), qavo::support::ValueError);  // no base_url
    EXPECT_THROW(inf::build_em_invoker_from_kwargs(Value{{"credentials", "x"}}), qavo::support::KeyError);
    EXPECT_THROW(inf::build_em_invoker_from_kwargs(Value{{"model_id", "openai/m"}, {"extra", 1}}), qavo::support::TypeError);
    // The "openai" provider supplies its public base URL, and a credentials string becomes
    // api_key.
    auto openai = std::dynamic_pointer_cast<inf::OpenAICompatibleEMInvoker>(
        inf::build_em_invoker_from_kwargs(Value{{"model_id", "openai/text-embedding-3-small"}, {"credentials", "sk"}}));
    ASSERT_NE(openai, nullptr);
    EXPECT_EQ(openai->options().base_url, "https://api.openai.com/v1");
    EXPECT_EQ(openai->options().api_key, "sk");

    // A registered factory's result is returned as it is, even nullptr; unregistering reports true
    // for a name that was registered.
    inf::register_em_invoker_provider("custom", [](const std::string&, const Value&, const Value&) -> inf::EMInvokerPtr {
        return nullptr;
    });
    EXPECT_EQ(inf::build_em_invoker("custom/x"), nullptr);
    EXPECT_TRUE(inf::unregister_em_invoker_provider("custom"));
}
