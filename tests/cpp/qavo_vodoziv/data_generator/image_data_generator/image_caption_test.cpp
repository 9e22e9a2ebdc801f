// The image caption generators: page context, captioned elements in place, failures ending
// the call, bounded ordered concurrency, the per-model cache, and the multimodal request the
// language-model captioner sends to a loopback chat endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "loopback_http_server.hpp"
#include "../elements.hpp"
#include "test_support.hpp"
#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_inference/openai_compatible_lm.hpp"
#include "qavo_vodoziv/data_generator/image_data_generator/multi_model_image_caption_data_generator.hpp"
#include "support/core/errors.hpp"

namespace im = qavo_vodoziv::data_generator::image_data_generator;
namespace core = qavo::platform::qavo_core;
namespace inf = qavo::platform::qavo_inference;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::element_map;

namespace {

// A captioner whose answer can be swapped by each test and that records every context it is given;
// the guard returned by enter() is held while the answer is computed, so the probe's peak counts
// overlapping convert calls.
struct ScriptedCaptioner : im::BaseImageToCaption, qavo::testing::ConcurrencyProbe {
    std::function<std::string(const std::string&)> answer = [](const std::string& s) { return "L1 " + s + "\nL2"; };
    std::mutex mutex;
    std::vector<Value> contexts;
    /// The context given for one medium (pictures are captioned concurrently, in any order).
    const Value& context_of(const std::string& media_id) const {
        // Called only after generate has returned, when no convert is running, so it reads
        // contexts without the mutex.
        for (const Value& c : contexts)
            if (c["media_id"] == media_id) return c["context"];
        throw std::runtime_error("no caption asked for " + media_id);
    }
    im::CaptionResult convert(const std::string& source, const Value& media_id, const Value& context) override {
        {
            // The lock covers only the push_back, so answers for different pictures still run at
            // the same time.
            std::lock_guard hold(mutex);
            contexts.push_back(Value{{"source", source}, {"media_id", media_id}, {"context", context}});
        }
        auto running = enter();
        im::CaptionResult r;
        // An exception thrown by answer leaves convert and fails the generate call.
        r.result = answer(source);
        r.metadata = Value{{"caption_by", "scripted"}};
        return r;
    }
};

// The text is "[<id>]" and the single medium's content is "pic-<id>", which the default answer
// echoes back in its first line.
Value image(const std::string& id, Value extra = Value::object()) {
    Value meta = {{"media", Value::array({Value{{"media_id", id}, {"media_content", "pic-" + id}}})}};
    for (auto& [k, v] : extra.items()) meta[k] = v;
    Value e = element_map("[" + id + "]", meta);
    e["structure"] = "image";
    return e;
}

// With with_media false the page carries no picture, so images on it get no multimodal context.
Value page(int number, const std::string& text, bool with_media = true) {
    Value meta = {{"page_number", number}};
    if (with_media) meta["media"] = Value::array({Value{{"media_id", "p"}, {"media_content", "page-" + std::to_string(number)}}});
    Value e = element_map(text, meta);
    e["structure"] = "page";
    return e;
}

}  // namespace

TEST(ImageCaption, CaptionsImagesInPlaceWithPageContext) {
    auto conv = std::make_shared<ScriptedCaptioner>();
    im::ImageCaptionDataGenerator gen(conv);
    Value in = Value::array({element_map("para"), image("m1", {{"page_number", 1}, {"caption_by", "old"}}),
                             page(1, "[p]\n\nPage one text\n\nmore"), image("m2", {{"page_number", 2}}),
                             page(2, "no separator", false), image("m3", {{"image_description", "own"}, {"page_number", 1}})});
    const Value before = in;
    // The flag makes the page texts and pictures serve as caption context.
    Value out = gen.generate(in, Kwargs(Value{{"use_image_text_as_context", true}}));
    EXPECT_EQ(in, before);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0]["text"], "para");
    EXPECT_EQ(out[2]["structure"], "page");
    // The answer "L1 pic-m1\nL2" is split into captions per line; the text becomes the whole
    // answer, a blank line, then "[m1](Caption: …)" holding the first caption.
    EXPECT_EQ(out[1]["text"], "L1 pic-m1\nL2\n\n[m1](Caption: L1 pic-m1)");
    EXPECT_EQ(out[1]["metadata"]["media"][0]["captions"], Value::array({"L1 pic-m1", "L2"}));
    // The captioner's metadata is merged over the element's, so "old" is replaced.
    EXPECT_EQ(out[1]["metadata"]["caption_by"], "scripted");
    // One call per image element; the paragraph and the pages are not captioned.
    ASSERT_EQ(conv->contexts.size(), 3u);
    const Value& c1 = conv->context_of("m1");
    // The page is matched by page_number even though it comes after the image; its text is taken
    // after the first "\n\n", so "[p]\n\nPage one text\n\nmore" gives "Page one text\n\nmore".
    EXPECT_EQ(c1[im::CaptionConstants::TEXT_CONTEXT], "Page one text\n\nmore");
    EXPECT_EQ(c1[im::CaptionConstants::MULTIMODAL_CONTEXT], Value::array({"page-1"}));
    EXPECT_EQ(c1[im::CaptionConstants::NUMBER_OF_CAPTIONS], im::CaptionConstants::DEFAULT_NUMBER_OF_CAPTIONS);
    // A page without separator and without media gives an empty text and no picture.
    const Value& c2 = conv->context_of("m2");
    EXPECT_EQ(c2[im::CaptionConstants::TEXT_CONTEXT], "");
    EXPECT_EQ(c2[im::CaptionConstants::MULTIMODAL_CONTEXT], Value::array());
    // The image's own description takes the place of the page text.
    EXPECT_EQ(conv->context_of("m3")[im::CaptionConstants::TEXT_CONTEXT], "own");
}

TEST(ImageCaption, FormatFuncEmptyAnswersAndFailures) {
    auto conv = std::make_shared<ScriptedCaptioner>();
    im::ImageCaptionDataGenerator gen(conv);
    Kwargs k;
    // The format function replaces the default text layout and receives the whole answer.
    k.set_handle("image_format_func", std::make_shared<im::ImageFormatFunc>(
                                          [](const std::string& text, const qavo_vodoziv::model::Element&) { return "F:" + text; }));
    Value out = gen.generate(Value::array({image("a")}), k);
    EXPECT_EQ(out[0]["text"], "F:L1 pic-a\nL2");
    EXPECT_EQ(out[0]["metadata"]["media"][0]["captions"].size(), 2u);

    // An empty answer leaves the element as it was and adds no captions key.
    conv->answer = [](const std::string&) { return std::string(); };
    Value unchanged = gen.generate(Value::array({image("b")}));
    EXPECT_EQ(unchanged[0]["text"], "[b]");
    EXPECT_FALSE(unchanged[0]["metadata"]["media"][0].contains("captions"));

    Value no_source = image("c");
    no_source["metadata"]["media"][0]["media_content"] = "";
    // An empty media content fails the call with ValueError.
    EXPECT_THROW(gen.generate(Value::array({no_source})), qavo::support::ValueError);
    conv->answer = [](const std::string& s) -> std::string {
        if (s == "pic-bad") throw std::runtime_error("captioner down");
        return "ok";
    };
    // One failing picture fails the whole call; no partial list is returned.
    EXPECT_THROW(gen.generate(Value::array({image("x"), image("bad")})), std::runtime_error);
}

TEST(ImageCaption, BoundedConcurrencyKeepsOrder) {
    auto conv = std::make_shared<ScriptedCaptioner>();
    conv->answer = [](const std::string& s) {
        int n = std::stoi(s.substr(4));
        // "pic-<n>" gives n through substr(4); lower numbers sleep longer ("pic-0" 3000 µs,
        // "pic-15" 750 µs), so early pictures finish last while the output must keep input order.
        std::this_thread::sleep_for(std::chrono::microseconds(150 * (20 - n)));
        return "cap" + std::to_string(n);
    };
    im::ImageCaptionDataGenerator gen(conv);
    Value in = Value::array();
    for (int i = 0; i < 16; ++i) in.push_back(image(std::to_string(i)));
    // element_processing_limit caps how many convert calls run at once.
    Value out = gen.generate(in, Kwargs(Value{{"element_processing_limit", 3}}));
    EXPECT_LE(conv->peak.load(), 3);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i]["metadata"]["media"][0]["captions"][0], "cap" + std::to_string(i));
}

TEST(MultiModelImageCaption, CachesOneGeneratorPerConfiguration) {
    im::MultiModelImageCaptionDataGenerator gen;
    Value no_images = Value::array({element_map("a")});
    // Without images the list comes back unchanged and no generator is built.
    EXPECT_EQ(gen.generate(no_images), no_images);
    EXPECT_TRUE(gen.image_caption_data_generators().empty());
    Value bad = Value::array({Value{{"text", "x"}, {"metadata", Value::object()}}});
    // A malformed element fails the call even when there is nothing to caption.
    EXPECT_THROW(gen.generate(bad), qavo::support::KeyError);

    using G = im::MultiModelImageCaptionDataGenerator;
    // The key does not depend on the member order of the retry configuration, but a null last
    // argument and an empty string give different keys.
    auto key = G::_create_generator_key(im::DEFAULT_MODEL_ID, im::DEFAULT_SYSTEM_PROMPT, im::DEFAULT_USER_PROMPT,
                                        Value{{"a", 1}, {"b", 2}}, Value::object(), Value());
    EXPECT_EQ(key, G::_create_generator_key(im::DEFAULT_MODEL_ID, im::DEFAULT_SYSTEM_PROMPT, im::DEFAULT_USER_PROMPT,
                                            Value{{"b", 2}, {"a", 1}}, Value::object(), Value()));
    EXPECT_NE(key, G::_create_generator_key(im::DEFAULT_MODEL_ID, im::DEFAULT_SYSTEM_PROMPT, im::DEFAULT_USER_PROMPT,
                                            Value{{"b", 2}, {"a", 1}}, Value::object(), ""));
    auto conv = std::make_shared<ScriptedCaptioner>();
    // The cache is seeded under the key built from the defaults and this retry configuration, so
    // the call below must reuse the scripted captioner.
    gen.image_caption_data_generators()[key] = std::make_shared<im::ImageCaptionDataGenerator>(conv);
    core::CapturingSink sink;
    Value out = gen.generate(Value::array({image("m")}),
                             Kwargs(Value{{"retry_config", Value{{"b", 2}, {"a", 1}}}, {"element_processing_limit", 1}}));
    EXPECT_EQ(out[0]["metadata"]["media"][0]["captions"][0], "L1 pic-m");
    EXPECT_TRUE(sink.contains("Skipping initialization of image caption data generator for key '" + key +
                              "' as it already exists"));
    // A model the invoker builder does not know fails the call and caches nothing.
    EXPECT_ANY_THROW(gen.generate(Value::array({image("m")}), Kwargs(Value{{"model_id", "nowhere/model"}})));
    EXPECT_EQ(gen.image_caption_data_generators().size(), 1u);
}

TEST(MultiModelImageCaption, LanguageModelCaptionerSendsThePicturesAsImageParts) {
    using qavo::testing::HttpExchange;
    qavo::testing::LoopbackHttpServer server(
        [](const HttpExchange&) { return qavo::testing::chat_completion_reply(" A red valve\nA pipe \n"); });
    inf::OpenAICompatibleLMOptions o;
    o.base_url = server.url() + "/v1";
    o.api_key = "sk-test";
    o.model = "vision-small";
    // The no-op sleep makes any wait inside the invoker return at once.
    o.sleep = [](double) {};
    auto captioner = im::LMBasedImageToCaption::from_lm_components(
        std::make_shared<inf::PromptBuilder>(im::DEFAULT_SYSTEM_PROMPT, im::DEFAULT_USER_PROMPT),
        std::make_shared<inf::OpenAICompatibleLMInvoker>(std::move(o)));
    im::ImageCaptionDataGenerator gen(captioner);
    // image_one_liner and number_of_captions in the metadata feed the prompt ("Write 2 captions",
    // "One-line summary: a valve").
    Value img = image("m1", {{"page_number", 1}, {"image_one_liner", "a valve"}, {"number_of_captions", 2}});
    // Content that is not a link is sent as base64 data inside a "data:image/png;base64," URI.
    img["metadata"]["media"][0]["media_content"] = "iVBORw0KGgoIMG";
    Value out = gen.generate(Value::array({page(1, "[p]\n\nValve specs"), img}),
                             Kwargs(Value{{"use_image_text_as_context", true}}));
    // " A red valve\nA pipe \n" gives two captions: each line is trimmed and the empty last line
    // is dropped.
    EXPECT_EQ(out[1]["metadata"]["media"][0]["captions"], Value::array({"A red valve", "A pipe"}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    Value body = Value::parse(requests[0].body);
    // The system prompt is a plain string, while the user message is an array of parts.
    EXPECT_EQ(body["messages"][0]["content"], im::DEFAULT_SYSTEM_PROMPT);
    const Value& parts = body["messages"][1]["content"];
    // There are three parts: the prompt text, the image itself, and the page's picture as context.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]["type"], "text");
    EXPECT_EQ(parts[0]["text"], "Write 2 captions for the attached picture.\nOne-line summary: a valve\n"
                                "Surrounding text: Valve specs\nDomain knowledge: Not given");
    EXPECT_EQ(parts[1], (Value{{"type", "image_url"}, {"image_url", Value{{"url", "data:image/png;base64,iVBORw0KGgoIMG"}}}}));
    // The page's media content is wrapped in a PNG data URI just like the image's.
    EXPECT_EQ(parts[2]["image_url"]["url"], "data:image/png;base64,page-1");
}

TEST(MultiModelImageCaption, LanguageModelCaptionerSendsAnAddressInCapitalsAsALink) {
    // URL schemes are case-insensitive: a picture given as "HTTP://..." is linked, not read as base64.
    using qavo::testing::HttpExchange;
    qavo::testing::LoopbackHttpServer server([](const HttpExchange&) { return qavo::testing::chat_completion_reply("A valve"); });
    inf::OpenAICompatibleLMOptions o;
    o.base_url = server.url() + "/v1";
    o.api_key = "sk-test";
    o.sleep = [](double) {};
    auto captioner = im::LMBasedImageToCaption::from_lm_components(
        std::make_shared<inf::PromptBuilder>(im::DEFAULT_SYSTEM_PROMPT, im::DEFAULT_USER_PROMPT),
        std::make_shared<inf::OpenAICompatibleLMInvoker>(std::move(o)));
    Value img = image("m1");
    // The scheme is in capitals, which the captioner must still read as a link.
    img["metadata"]["media"][0]["media_content"] = "HTTP://pictures.test/valve.png";
    im::ImageCaptionDataGenerator(captioner).generate(Value::array({img}), Kwargs());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Value parts = Value::parse(requests[0].body)["messages"][1]["content"];
    // With no page and no context flag, only the text part and the image part are sent.
    ASSERT_EQ(parts.size(), 2u);
    // The link is passed on unchanged, not wrapped in a data URI.
    EXPECT_EQ(parts[1]["image_url"]["url"], "HTTP://pictures.test/valve.png");
}
