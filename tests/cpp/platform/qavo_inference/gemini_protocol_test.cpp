// The Gemini client against a loopback stand-in of the generateContent endpoint: request shape
// (system instruction, inline pictures, JSON schema, key header), retries of 429 honouring the
// answer's wait, and answers that carry no text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "loopback_http_server.hpp"
#include "platform/qavo_inference/google_gemini_lm.hpp"
#include "platform/qavo_inference/lm_invoker.hpp"
#include "support/core/errors.hpp"

namespace inf = qavo::platform::qavo_inference;
using qavo::support::Value;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;

namespace {

// The answer has generateContent's shape: one candidate with a single text part and finishReason
// STOP.
HttpReply answer(const std::string& text) {
    Value body{{"candidates", Value::array({Value{{"content", Value{{"role", "model"}, {"parts", Value::array({Value{{"text", text}}})}}},
                                                  {"finishReason", "STOP"}}})}};
    return HttpReply(200, body.dump());
}

// The invoker is built through the public factory, with base_url passed in config.options; its
// options are then copied and rebuilt with a recording sleeper and jitter off, so pauses can be
// compared exactly.
inf::LMInvokerPtr gemini(const LoopbackHttpServer& server, std::vector<double>* pauses, inf::LMInvokerConfig config = {}) {
    config.options["base_url"] = server.url() + "/v1beta";
    auto invoker = inf::build_lm_invoker("google/gemini-2.5-flash", Value("g-key"), config);
    auto* g = dynamic_cast<inf::GoogleGeminiLMInvoker*>(invoker.get());
    EXPECT_NE(g, nullptr);
    inf::GoogleGeminiLMOptions o = g->options();
    o.sleep = [pauses](double s) { pauses->push_back(s); };
    o.retry.jitter = false;
    return std::make_shared<inf::GoogleGeminiLMInvoker>(std::move(o));
}

}  // namespace

// The expected body shows the mapping: the system message goes to systemInstruction instead of
// contents, "assistant" becomes role "model", the attachment becomes inline_data with mime_type
// image/png, max_tokens becomes maxOutputTokens, the schema goes to responseJsonSchema with
// responseMimeType application/json, and the key travels in the x-goog-api-key header.
TEST(GeminiProtocol, SendsSystemInstructionPicturesSchemaAndKey) {
    LoopbackHttpServer server([](const HttpExchange&) { return answer("{\"concepts\": []}"); });
    std::vector<double> pauses;
    inf::LMInvokerConfig config;
    config.response_schema = inf::ResponseSchema{"Out", Value{{"type", "object"}, {"title", "Out"}}};
    config.default_hyperparameters = Value{{"temperature", 0.2}, {"max_tokens", 64}};
    auto invoker = gemini(server, &pauses, config);
    inf::Attachment picture = inf::Attachment::from_base64("iVBORw0KGgo=");
    auto out = invoker->invoke({{"system", "Be brief."}, {"user", "Describe", {picture}}, {"assistant", "ok"}});
    EXPECT_EQ(out.structured_output, Value::parse(R"({"concepts": []})"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1beta/models/gemini-2.5-flash:generateContent");
    EXPECT_EQ(requests[0].header("x-goog-api-key"), "g-key");
    Value body = Value::parse(requests[0].body);
    EXPECT_EQ(body["systemInstruction"], Value::parse(R"({"parts": [{"text": "Be brief."}]})"));
    EXPECT_EQ(body["contents"][0]["role"], "user");
    EXPECT_EQ(body["contents"][0]["parts"][0], (Value{{"text", "Describe"}}));
    EXPECT_EQ(body["contents"][0]["parts"][1]["inline_data"], (Value{{"mime_type", "image/png"}, {"data", "iVBORw0KGgo="}}));
    EXPECT_EQ(body["contents"][1]["role"], "model");
    EXPECT_EQ(body["generationConfig"]["temperature"], 0.2);
    EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 64);
    EXPECT_EQ(body["generationConfig"]["responseMimeType"], "application/json");
    EXPECT_EQ(body["generationConfig"]["responseJsonSchema"]["title"], "Out");
}

// Traced: call 0 gets 429 with Retry-After 3, so the pause is 3; call 1 gets 429 with RetryInfo
// retryDelay "2s", so the pause is 2; call 2 gets 503 with no hint, so the third retry waits 0.5×4
// = 2; call 3 answers "done".
TEST(GeminiProtocol, RetriesRateLimitsAsTheAnswerSays) {
    std::atomic<int> calls{0};
    LoopbackHttpServer server([&](const HttpExchange&) {
        int n = calls++;
        if (n == 0) return HttpReply(429, R"({"error": {"code": 429, "message": "quota"}})", "application/json", {{"Retry-After", "3"}});
        if (n == 1)
            return HttpReply(429, R"({"error": {"code": 429, "message": "quota", "details": [{"@type": "type.googleapis.com/google.rpc.RetryInfo", "retryDelay": "2s"}]}})");
        if (n == 2) return HttpReply(503, R"({"error": {"code": 503, "message": "overloaded"}})");
        return answer("done");
    });
    std::vector<double> pauses;
    inf::LMInvokerConfig config;
    config.retry_config = qavo::platform::qavo_core::RetryConfig{};
    config.retry_config->max_retries = 3;
    config.retry_config->base_delay = 0.5;
    config.retry_config->max_delay = 10;
    EXPECT_EQ(gemini(server, &pauses, config)->invoke({{"user", "x"}}).text, "done");
    EXPECT_EQ(pauses, (std::vector<double>{3.0, 2.0, 2.0}));

    // Restarting the counter makes the first call a 429 again; with max_retries 0 that 429 is
    // raised, not retried, carrying the body's error.message.
    calls = 0;
    config.retry_config->max_retries = 0;
    try {
        gemini(server, &pauses, config)->invoke({{"user", "x"}});
        ADD_FAILURE() << "a 429 was taken as an answer";
    } catch (const qavo::support::RuntimeError& e) {
        EXPECT_EQ(e.message(), "Gemini request failed with status 429: quota");
    }
}

// An answer without usable text always raises: a blocked prompt names its blockReason, a candidate
// without content names its finish reason, and a part marked "thought" does not count as text, so
// MAX_TOKENS is reported.
TEST(GeminiProtocol, AnswersWithoutTextAreErrorsNeverEmptySuccess) {
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {R"({"promptFeedback": {"blockReason": "SAFETY"}})", "Gemini answered no text: the prompt was blocked (SAFETY)"},
        {R"({"candidates": [{"finishReason": "SAFETY", "safetyRatings": []}]})", "Gemini answered no text (finish reason SAFETY)"},
        {R"({"candidates": [{"content": {"parts": [{"text": "hidden", "thought": true}]}, "finishReason": "MAX_TOKENS"}]})",
         "Gemini answered no text (finish reason MAX_TOKENS)"},
        {"not json", "Gemini answered invalid JSON: "},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const HttpExchange&) { return HttpReply(200, c.body); });
        std::vector<double> pauses;
        try {
            gemini(server, &pauses)->invoke({{"user", "x"}});
            ADD_FAILURE() << c.body;
        } catch (const qavo::support::RuntimeError& e) {
            EXPECT_EQ(e.message().substr(0, c.message.size()), c.message) << e.message();
        }
    }
}

// The host's key variables are cleared first so no outside key leaks in; without a key the build
// raises ValueError.
TEST(GeminiProtocol, TakesTheKeyAndAddressFromTheEnvironment) {
    LoopbackHttpServer server([](const HttpExchange&) { return answer("hi"); });
    ::unsetenv("GOOGLE_API_KEY");
    ::unsetenv("GEMINI_API_KEY");
    EXPECT_THROW(inf::build_lm_invoker("google/gemini-2.5-flash"), qavo::support::ValueError);
    ::setenv("GEMINI_API_KEY", "from-gemini", 1);
    ::setenv("GOOGLE_GEMINI_BASE_URL", (server.url() + "/v1beta/").c_str(), 1);
    // GEMINI_API_KEY is enough on its own, and GOOGLE_GEMINI_BASE_URL with a trailing slash
    // supplies the address.
    EXPECT_EQ(inf::build_lm_invoker("google/gemini-2.5-flash")->invoke({{"user", "x"}}).text, "hi");
    ::setenv("GOOGLE_API_KEY", "from-google", 1);
    inf::build_lm_invoker("google/gemini-2.5-flash")->invoke({{"user", "x"}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("x-goog-api-key"), "from-gemini");
    // With both variables set, the second request carries GOOGLE_API_KEY; the variables are unset
    // afterwards so later tests start without them.
    EXPECT_EQ(requests[1].header("x-goog-api-key"), "from-google");
    ::unsetenv("GOOGLE_API_KEY");
    ::unsetenv("GEMINI_API_KEY");
    ::unsetenv("GOOGLE_GEMINI_BASE_URL");
}
