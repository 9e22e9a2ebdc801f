// The OpenAI-compatible chat client against a loopback double of the endpoint: request shape,
// structured answers, retries (with an injected sleeper), time-outs and malformed answers.
#include <gtest/gtest.h>

#include <atomic>

#include "loopback_http_server.hpp"
#include "platform/qavo_inference/lm_invoker.hpp"
#include "platform/qavo_inference/lm_request_processor.hpp"
#include "platform/qavo_inference/openai_compatible_lm.hpp"
#include "support/core/errors.hpp"
#include "support/net/http.hpp"
#include "test_support.hpp"

namespace inf = qavo::platform::qavo_inference;
using qavo::support::Value;
using qavo::testing::HttpExchange;
using qavo::testing::HttpReply;
using qavo::testing::LoopbackHttpServer;

namespace {

// Every test answers with an OpenAI-style completion carrying `content` as the message text.
HttpReply completion(const std::string& content) { return qavo::testing::chat_completion_reply(content); }

// The schema's name travels to the request as response_format.json_schema.name.
inf::ResponseSchema schema() {
    return {"ConceptExtractionOutput", Value{{"type", "object"}, {"properties", Value{{"concepts", Value{{"type", "array"}}}}}}};
}

/// An invoker on the server with retries that record their pauses instead of sleeping.
std::shared_ptr<inf::OpenAICompatibleLMInvoker> client(const LoopbackHttpServer& server, std::vector<double>* pauses,
                                                       int max_retries = 3, double timeout = 5) {
    // With jitter off and base_delay 1 s capped at 4 s, each pause is exact; the injected sleeper
    // records the seconds instead of waiting, so the tests compare pauses exactly and run at once.
    inf::OpenAICompatibleLMOptions o;
    o.base_url = server.url() + "/v1";
    o.api_key = "sk-test";
    o.model = "chat-small";
    o.response_schema = schema();
    o.retry.max_retries = max_retries;
    o.retry.base_delay = 1.0;
    o.retry.max_delay = 4.0;
    o.retry.jitter = false;
    o.retry.timeout = timeout;
    o.hyperparameters = Value{{"temperature", 0}};
    o.sleep = [pauses](double s) { pauses->push_back(s); };
    return std::make_shared<inf::OpenAICompatibleLMInvoker>(std::move(o));
}

}  // namespace

TEST(ChatClientProtocol, SendsMessagesSchemaAndSettingsAndReadsStructuredAnswer) {
    // The content is wrapped in a ```json fence, and the expected structured output is the object
    // inside it.
    LoopbackHttpServer server([](const HttpExchange&) { return completion("```json\n{\"concepts\": [{\"name\": \"Bank\"}]}\n```"); });
    std::vector<double> pauses;
    auto invoker = client(server, &pauses);
    // The request shows "{{json}}" sent as "{json}", while "{1}" inside the substituted article
    // text passes unchanged.
    auto builder = std::make_shared<inf::PromptBuilder>("Extract {{json}}.\n", "Text: {article_text}");
    inf::LMRequestProcessor processor(builder, invoker);
    auto out = processor.process(Value{{"article_text", "Pasal {1} berlaku"}});
    EXPECT_EQ(out.structured_output, Value::parse(R"({"concepts": [{"name": "Bank"}]})"));
    EXPECT_FALSE(out.structured_is_record);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
    Value body = Value::parse(requests[0].body);
    EXPECT_EQ(body["model"], "chat-small");
    EXPECT_EQ(body["messages"][0], (Value{{"role", "system"}, {"content", "Extract {json}.\n"}}));
    EXPECT_EQ(body["messages"][1], (Value{{"role", "user"}, {"content", "Text: Pasal {1} berlaku"}}));
    EXPECT_EQ(body["response_format"]["type"], "json_schema");
    EXPECT_EQ(body["response_format"]["json_schema"]["name"], "ConceptExtractionOutput");
    EXPECT_EQ(body["temperature"], 0);
    // A first answer that succeeds causes no pause.
    EXPECT_TRUE(pauses.empty());
}

// Plain text with no JSON still comes back in `text`, and structured_output stays null rather than
// raising.
TEST(ChatClientProtocol, AnswerWithoutJsonCarriesTextOnly) {
    LoopbackHttpServer server([](const HttpExchange&) { return completion("I cannot find any concepts."); });
    std::vector<double> pauses;
    auto out = client(server, &pauses)->invoke({{"user", "x"}});
    EXPECT_EQ(out.text, "I cannot find any concepts.");
    EXPECT_TRUE(out.structured_output.is_null());
}

// Traced: call 0 gets 429 with Retry-After 2, so the pause is 2; call 1 gets 500, so the pause is
// 1×2 = 2; call 2 gets 503, so the pause is 1×4 = 4, which is max_delay; call 3 succeeds, making
// four calls.
TEST(ChatClientProtocol, RetriesRateLimitsAndServerErrorsWithGrowingPauses) {
    std::atomic<int> calls{0};
    LoopbackHttpServer server([&](const HttpExchange&) {
        int n = calls++;
        if (n == 0) return HttpReply{429, R"({"error":{"message":"slow down"}})", "application/json", {{"Retry-After", "2"}}};
        if (n == 1) return HttpReply{500, "boom"};
        if (n == 2) return HttpReply{503, "unavailable"};
        return completion(R"({"concepts": []})");
    });
    std::vector<double> pauses;
    auto out = client(server, &pauses)->invoke({{"user", "x"}});
    EXPECT_EQ(out.structured_output, Value::parse(R"({"concepts": []})"));
    EXPECT_EQ(calls.load(), 4);
    // Retry-After first, then base_delay doubled per retry.
    EXPECT_EQ(pauses, (std::vector<double>{2.0, 2.0, 4.0}));
}

// With max_retries 2 a steady 502 costs three calls and two pauses, then raises with the status
// and the body's error.message; a 400 is raised after one request and no pause.
TEST(ChatClientProtocol, GivesUpAfterMaxRetriesAndDoesNotRetryClientErrors) {
    std::atomic<int> calls{0};
    LoopbackHttpServer busy([&](const HttpExchange&) {
        ++calls;
        return HttpReply{502, R"({"error":{"message":"bad gateway"}})"};
    });
    std::vector<double> pauses;
    try {
        client(busy, &pauses, 2)->invoke({{"user", "x"}});
        FAIL();
    } catch (const qavo::support::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Chat request failed with status 502: bad gateway");
    }
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(pauses.size(), 2u);

    LoopbackHttpServer bad([](const HttpExchange&) { return HttpReply{400, R"({"error":{"message":"bad schema"}})"}; });
    pauses.clear();
    EXPECT_THROW(client(bad, &pauses)->invoke({{"user", "x"}}), qavo::support::RuntimeError);
    EXPECT_EQ(bad.requests().size(), 1u);
    EXPECT_TRUE(pauses.empty());
}

// Each malformed 200 answer raises at once with no pause; rfind(prefix, 0) == 0 tests only that
// the message starts with the expected text.
TEST(ChatClientProtocol, MalformedAnswersRaiseClearErrors) {
    struct Case {
        const char* body;
        const char* message_start;
    };
    const Case cases[] = {
        {"not json at all", "Chat endpoint answered invalid JSON"},
        {R"({"choices": []})", "Chat endpoint answered no 'choices'"},
        {R"({"choices": [{"index": 0}]})", "Chat endpoint answered a choice without 'message'"},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const HttpExchange&) { return HttpReply{200, c.body}; });
        std::vector<double> pauses;
        try {
            client(server, &pauses)->invoke({{"user", "x"}});
            ADD_FAILURE() << c.body;
        } catch (const qavo::support::RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
        }
        EXPECT_TRUE(pauses.empty());
    }
}

// kNoAnswer keeps the server silent past the 0.2 s timeout; with max_retries 1 the chat client
// retries the time-out once, then lets ReadTimeout escape.
TEST(ChatClientProtocol, TimeOutIsRetriedThenRaised) {
    LoopbackHttpServer slow(
        [](const HttpExchange&) { return HttpReply{200, "{}", "application/json", {}, qavo::testing::kNoAnswer}; });
    std::vector<double> pauses;
    EXPECT_THROW(client(slow, &pauses, 1, 0.2)->invoke({{"user", "x"}}), qavo::support::http::ReadTimeout);
    EXPECT_EQ(pauses.size(), 1u);  // one retry after the first time-out, then the error
}

// "openai-compatible/chat-x" is split at the slash, so the model id is "chat-x"; the trailing
// slash in base_url still yields "/v1/chat/completions"; default_hyperparameters are copied into
// the body.
TEST(ChatClientProtocol, BuildLmInvokerReadsCredentialsAndSettings) {
    LoopbackHttpServer server([](const HttpExchange&) { return completion(R"({"obligations": []})"); });
    inf::LMInvokerConfig config;
    config.response_schema = schema();
    config.retry_config = inf::retry_config_from_value(Value{{"max_retries", 0}, {"timeout", 5}});
    config.default_hyperparameters = Value{{"max_tokens", 64}};
    auto invoker = inf::build_lm_invoker("openai-compatible/chat-x",
                                         Value{{"api_key", "k"}, {"base_url", server.url() + "/v1/"}}, config);
    EXPECT_EQ(invoker->model_id(), "chat-x");
    EXPECT_EQ(invoker->invoke({{"user", "x"}}).structured_output, Value::parse(R"({"obligations": []})"));
    Value body = Value::parse(server.requests().at(0).body);
    EXPECT_EQ(body["max_tokens"], 64);
    EXPECT_EQ(server.requests().at(0).target, "/v1/chat/completions");

    // A model id without a slash, an unknown provider (its message lists the known ones), or
    // openai-compatible without base_url raise ValueError; an unknown retry key raises TypeError
    // and a negative max_retries raises ValueError.
    EXPECT_THROW(inf::build_lm_invoker("no-provider"), qavo::support::ValueError);
    EXPECT_THROW(inf::build_lm_invoker("nobody/x"), qavo::support::ValueError);
    EXPECT_EQ(qavo::testing::error_of([] { inf::build_lm_invoker("nobody/x"); }),
              "Unsupported language model provider: nobody (known: 'google', 'openai', 'openai-compatible'; add one "
              "with register_lm_invoker_provider('nobody', factory))");
    EXPECT_THROW(inf::build_lm_invoker("openai-compatible/x", Value{{"api_key", "k"}}), qavo::support::ValueError);
    EXPECT_THROW(inf::retry_config_from_value(Value{{"retries", 3}}), qavo::support::TypeError);
    EXPECT_THROW(inf::retry_config_from_value(Value{{"max_retries", -1}}), qavo::support::ValueError);
}
