// The text rewrite generator: settings and the processor cache, scripted answers (success,
// empty, errors, bounded ordered concurrency), picture attachments from media, and the
// multimodal request shape against a loopback chat endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "loopback_http_server.hpp"
#include "../elements.hpp"
#include "test_support.hpp"
#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_inference/openai_compatible_lm.hpp"
#include "qavo_vodoziv/data_generator/text_rewrite_data_generator/llm_text_rewrite_data_generator.hpp"
#include "support/core/errors.hpp"

namespace tr = qavo_vodoziv::data_generator::text_rewrite_data_generator;
namespace core = qavo::platform::qavo_core;
namespace inf = qavo::platform::qavo_inference;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::element_map;

namespace {

// Stands in for the model: each request records its attachment list and returns `answer` applied
// to the element text, so each test can script success, failure, empty replies or delays per
// element.
struct ScriptedProcessor : inf::BaseLMRequestProcessor, qavo::testing::ConcurrencyProbe {
    std::function<std::string(const std::string&)> answer;
    std::mutex mutex;
    std::vector<std::vector<inf::Attachment>> seen;  // attachments per request
    // The attachment-free call delegates with an empty list, so every request leaves exactly one
    // entry in `seen`, with or without pictures.
    inf::LMOutput process(const Value& variables) override { return process(variables, {}); }
    inf::LMOutput process(const Value& variables, const std::vector<inf::Attachment>& extra) override {
        {
            // Requests can run concurrently, so appends to `seen` are serialized. The lock is
            // released before the model call, so it does not itself limit how many calls overlap.
            std::lock_guard hold(mutex);
            seen.push_back(extra);
        }
        // `running` stays alive until the answer returns, so whatever `enter()` marks covers the
        // whole model call. BoundedConcurrencyKeepsInputOrder reads the probe's `peak` afterwards.
        auto running = enter();
        inf::LMOutput out;
        // The element text reaches the processor as the `text` variable. An exception thrown by
        // `answer` propagates out of `process` to the generator.
        out.text = answer(variables.at("text").get<std::string>());
        return out;
    }
};

std::string default_key() {
    // Rebuilds the key the generator computes for its default settings: default model and prompts,
    // empty retry and hyperparameter objects, and null for the last argument.
    return tr::LLMTextRewriteDataGenerator::_create_processor_key(tr::DEFAULT_MODEL_ID, tr::DEFAULT_SYSTEM_PROMPT,
                                                                  tr::DEFAULT_USER_PROMPT, Value::object(),
                                                                  Value::object(), Value());
}

std::unique_ptr<tr::LLMTextRewriteDataGenerator> generator(std::shared_ptr<inf::BaseLMRequestProcessor> p,
                                                           Value settings = Value::object()) {
    auto gen = std::make_unique<tr::LLMTextRewriteDataGenerator>(Kwargs(settings));
    // Installing the processor under the default key makes generate reuse it instead of building
    // one. The "already exists" log checked in RewritesEligibleElementsInPlaceAndKeepsOthers
    // confirms this.
    gen->lm_request_processors()[default_key()] = std::move(p);
    return gen;
}

// Returns a copy with its structure overridden; it is used to make an element outside the
// paragraph-only list.
Value with_structure(Value e, const std::string& s) {
    e["structure"] = s;
    return e;
}

Kwargs kw(Value v) { return Kwargs(std::move(v)); }

}  // namespace

TEST(LLMTextRewrite, DefaultsAndSkips) {
    EXPECT_EQ(tr::DEFAULT_SYSTEM_PROMPT.front(), '\n');
    // Pins the prompt's shape: it starts with a newline and holds 59 line breaks.
    EXPECT_EQ(std::count(tr::DEFAULT_SYSTEM_PROMPT.begin(), tr::DEFAULT_SYSTEM_PROMPT.end(), '\n'), 59);
    try {
        // A bound below 1 is rejected at construction, with this exact message.
        tr::LLMTextRewriteDataGenerator(kw({{"max_concurrent_requests", 0}}));
        FAIL();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_STREQ(e.what(), "max_concurrent_requests must be >= 1, got 0. This parameter controls the maximum "
                               "number of concurrent LLM API requests.");
    }
    tr::LLMTextRewriteDataGenerator gen;
    Value junk = Value::array({Value{{"text", 1}}});
    // With rewriting disabled the input comes back unchanged even though `max_concurrent_requests`
    // is 0, so the enabled check runs before validation.
    EXPECT_EQ(gen.generate(junk, kw({{"text_rewrite_enabled", false}, {"max_concurrent_requests", 0}})), junk);
    core::CapturingSink sink;
    // An empty batch returns empty and logs the skip. The sink is created first so that it
    // captures the message.
    EXPECT_EQ(gen.generate(Value::array()), Value::array());
    EXPECT_TRUE(sink.contains("No elements match structures_to_rewrite. Skipping LLM text rewrite."));
    Value one = Value::array({element_map("a")});
    // An empty structures list matches nothing, so the element comes back as it was.
    EXPECT_EQ(gen.generate(one, kw({{"structures_to_rewrite", Value::array()}})), one);
    // The per-call bound is validated like the constructor's once there is an element to rewrite.
    EXPECT_THROW(gen.generate(one, kw({{"max_concurrent_requests", 0}})), qavo::support::ValueError);
    // None of the calls above created a processor.
    EXPECT_TRUE(gen.lm_request_processors().empty());
}

TEST(LLMTextRewrite, ProcessorKeys) {
    using G = tr::LLMTextRewriteDataGenerator;
    auto key = [](Value retry, Value hyper, Value api) { return G::_create_processor_key("m/x", "s", "u", retry, hyper, api); };
    // Member order inside the retry object does not change the key.
    EXPECT_EQ(key(Value{{"b", 1}, {"a", 2}}, Value::object(), Value()), key(Value{{"a", 2}, {"b", 1}}, Value::object(), Value()));
    // A null retry setting and an empty object give different keys, as do a null last argument and
    // a string one.
    EXPECT_NE(key(Value(), Value::object(), Value()), key(Value::object(), Value::object(), Value()));
    EXPECT_NE(key(Value::object(), Value::object(), Value()), key(Value::object(), Value::object(), "")); 
}

TEST(LLMTextRewrite, RewritesEligibleElementsInPlaceAndKeepsOthers) {
    auto p = std::make_shared<ScriptedProcessor>();
    // Scripted model: "boom" throws, "empty" yields an empty string, and anything else comes back
    // prefixed with "clean ".
    p->answer = [](const std::string& t) -> std::string {
        if (t == "boom") throw std::runtime_error("model down");
        if (t == "empty") return "";
        return "clean " + t;
    };
    // Only paragraphs are rewritten here. The warning naming structure 'paragraph' for the "empty"
    // element shows that `element_map` builds paragraphs.
    auto gen = generator(p, Value{{"default_structures_to_rewrite", Value::array({"paragraph"})}});
    core::CapturingSink sink;
    Value title = with_structure(element_map("title"), "title");
    Value in = Value::array({element_map("a"), title, element_map("boom", {{"chunk_id", "c-3"}}), element_map("empty")});
    Value out = gen->generate(in);
    EXPECT_EQ(out[0]["text"], "clean a");
    // The title is outside the structure list, so the whole element comes back identical, not just
    // its text.
    EXPECT_EQ(out[1], title);
    // A failed request and an empty answer both keep the original text and log a warning, naming
    // the chunk id and the structure respectively.
    EXPECT_EQ(out[2]["text"], "boom");
    EXPECT_EQ(out[3]["text"], "empty");
    EXPECT_TRUE(sink.contains("LLM request failed for element with chunk id 'c-3'. Preserving original text. Error: model down"));
    EXPECT_TRUE(sink.contains("LLM returned empty text for element with structure 'paragraph'. Preserving original text."));
    // None widens the structures for one call; the cached processor is reused.
    out = gen->generate(Value::array({title}), kw({{"structures_to_rewrite", Value()}}));
    EXPECT_EQ(out[0]["text"], "clean title");
    EXPECT_TRUE(sink.contains("Skipping initialization of LMRequestProcessor for key '" + default_key() +
                              "' as it already exists."));
}

TEST(LLMTextRewrite, BoundedConcurrencyKeepsInputOrder) {
    auto p = std::make_shared<ScriptedProcessor>();
    p->answer = [](const std::string& t) {
        // Element i sleeps 100*(40-i) microseconds: element 0 waits 4 ms and element 29 about 1.1
        // ms. Later elements therefore tend to finish first, and the order check shows results are
        // placed by input index, not by completion.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * (40 - std::stoi(t))));
        return "r" + t;
    };
    auto gen = generator(p);
    Value in = Value::array();
    for (int i = 0; i < 30; ++i) in.push_back(element_map(std::to_string(i)));
    Value out = gen->generate(in, kw({{"include_media_images_as_context", false}}));
    // However many of the 30 requests ran, no more than 25 were in flight at once.
    EXPECT_LE(p->peak.load(), 25);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(out[i]["text"], "r" + std::to_string(i));
}

TEST(LLMTextRewrite, ImageMediaBecomeAttachments) {
    auto p = std::make_shared<ScriptedProcessor>();
    p->answer = [](const std::string& t) { return t; };
    auto gen = generator(p);
    // Two images and one audio item. Only the image media become attachments, so the request
    // carries two, kept in media order.
    Value media = Value::array({Value{{"media_type", "image"}, {"media_content", "iVBORw0KGgoAAAA"}, {"media_content_type", "base64"}},
                                Value{{"media_type", "audio"}, {"media_content", "x"}, {"media_content_type", "odd"}},
                                Value{{"media_type", "image"}, {"media_content", "https://x.test/p.jpg"}, {"media_content_type", "url"}}});
    gen->generate(Value::array({element_map("a", {{"media", media}})}));
    ASSERT_EQ(p->seen.size(), 1u);
    ASSERT_EQ(p->seen[0].size(), 2u);
    // The base64 payload becomes a data URL whose image type comes from the payload itself, since
    // `media_content_type` only says base64. A url item passes through unchanged.
    EXPECT_EQ(p->seen[0][0].url(), "data:image/png;base64,iVBORw0KGgoAAAA");
    EXPECT_EQ(p->seen[0][1].url(), "https://x.test/p.jpg");

    // An unusable picture is left out with a warning; the element is still rewritten with the rest.
    core::CapturingSink sink;
    // Both the path-typed image and the ftp URL are dropped, leaving only the base64 entry. The
    // element text is still rewritten.
    Value mixed = Value::array({element_map("b", {{"chunk_id", "k-1"}, {"media", Value::array({
        Value{{"media_type", "image"}, {"media_content", "x"}, {"media_content_type", "path"}},
        Value{{"media_type", "image"}, {"media_content", "ftp://x"}, {"media_content_type", "url"}},
        Value{{"media_type", "image"}, {"media_content", "R0lGODlh"}, {"media_content_type", "base64"}}})}})});
    Value out = gen->generate(mixed);
    EXPECT_EQ(out[0]["text"], "b");
    ASSERT_EQ(p->seen.back().size(), 1u);
    EXPECT_EQ(p->seen.back()[0].url(), "data:image/gif;base64,R0lGODlh");
    // Only the path entry's warning is checked; it names the element's chunk id.
    EXPECT_TRUE(sink.contains("Skipping an image attachment of element with chunk id 'k-1': Building attachment from "
                              "unsupported media content type: path"));
    // When every picture is unusable the request is still sent, with an empty attachment list.
    Value bad = Value::array({element_map("a", {{"media", Value::array({Value{{"media_type", "image"}, {"media_content", "x"}, {"media_content_type", "path"}}})}})});
    gen->generate(bad);
    EXPECT_TRUE(p->seen.back().empty());
    // With media context turned off, the same element is processed without error.
    EXPECT_NO_THROW(gen->generate(bad, kw({{"include_media_images_as_context", false}})));
}

TEST(LLMTextRewrite, SendsPicturesAsContentPartsToTheChatEndpoint) {
    using qavo::testing::HttpExchange;
    // A loopback server answers every chat request with "Clean text", so the real processor and
    // invoker build and send an actual HTTP body.
    qavo::testing::LoopbackHttpServer server(
        [](const HttpExchange&) { return qavo::testing::chat_completion_reply("Clean text"); });
    inf::OpenAICompatibleLMOptions o;
    o.base_url = server.url() + "/v1";
    o.api_key = "sk-test";
    o.model = "vision-small";
    o.sleep = [](double) {};
    auto invoker = std::make_shared<inf::OpenAICompatibleLMInvoker>(std::move(o));
    auto processor = std::make_shared<inf::LMRequestProcessor>(
        std::make_shared<inf::PromptBuilder>(tr::DEFAULT_SYSTEM_PROMPT, tr::DEFAULT_USER_PROMPT), invoker);
    auto gen = generator(processor);
    Value media = Value::array({Value{{"media_type", "image"}, {"media_content", "/9j/4AAQ"}, {"media_content_type", "base64"}}});
    Value out = gen->generate(Value::array({element_map("N0isy  text", {{"media", media}})}));
    EXPECT_EQ(out[0]["text"], "Clean text");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    Value body = Value::parse(requests[0].body);
    // The system prompt is sent as a plain string, while the user message is a list of content
    // parts.
    EXPECT_EQ(body["messages"][0], (Value{{"role", "system"}, {"content", tr::DEFAULT_SYSTEM_PROMPT}}));
    const Value& user = body["messages"][1];
    EXPECT_EQ(user["role"], "user");
    ASSERT_EQ(user["content"].size(), 2u);
    // The element text is wrapped in ELEMENT_TEXT tags verbatim, with its double space and digit
    // intact. The picture follows as an image_url part carrying a JPEG data URL.
    EXPECT_EQ(user["content"][0], (Value{{"type", "text"}, {"text", "<ELEMENT_TEXT>\nN0isy  text\n</ELEMENT_TEXT>"}}));
    EXPECT_EQ(user["content"][1],
              (Value{{"type", "image_url"}, {"image_url", Value{{"url", "data:image/jpeg;base64,/9j/4AAQ"}}}}));
}
