// The derived element generator: settings and the processor cache, scripted model answers
// (success, blanks, errors, bounded ordered concurrency), and the chain insertion with its
// relinking, repeated kinds and colliding ids.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "../elements.hpp"
#include "test_support.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/data_generator/llm_derived_element_data_generator/llm_derived_element_data_generator.hpp"
#include "support/core/errors.hpp"

namespace dg = qavo_vodoziv::data_generator;
namespace core = qavo::platform::qavo_core;
namespace inf = qavo::platform::qavo_inference;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::element_map;

namespace {

// Test processor whose text comes from `answer`, fed with the element's "text" variable. It counts
// calls and holds the probe's `enter()` guard until the call returns, so the probe sees
// overlapping calls; `peak` is read by the concurrency test.
struct ScriptedProcessor : inf::BaseLMRequestProcessor, qavo::testing::ConcurrencyProbe {
    std::function<std::string(const std::string&)> answer;
    // Atomic because the generator may call `process` from several threads at once, as the
    // concurrency test expects.
    std::atomic<int> calls{0};
    inf::LMOutput process(const Value& variables) override {
        ++calls;
        auto running = enter();
        inf::LMOutput out;
        out.text = answer(variables.at("text").get<std::string>());
        return out;
    }
};

// Settings that pass validation: enabled, a kind, both prompts, and a user prompt containing
// {text}. A processor for "scripted/model" cannot be built (the settings test expects that
// failure), so tests that generate must go through `generator()`.
const Value kSettings = {{"enabled", true},
                         {"derivation_kind", "summary"},
                         {"system_prompt", "Summarise."},
                         {"user_prompt", "Text: {text}"},
                         {"model_id", "scripted/model"}};

/// A generator whose processor for kSettings is `processor`.
std::unique_ptr<dg::LLMDerivedElementDataGenerator> generator(std::shared_ptr<ScriptedProcessor> processor) {
    // The generator takes the same settings; any override passed to generate later is applied on
    // top.
    auto gen = std::make_unique<dg::LLMDerivedElementDataGenerator>(Kwargs(kSettings));
    // The key is built from the same values the generator uses for kSettings, with null
    // credentials and config. The scripted processor then sits in the cache under that key and is
    // reused instead of built, which the "Reusing the LMRequestProcessor" log line confirms.
    auto key = dg::LLMDerivedElementDataGenerator::_create_processor_key(
        kSettings["model_id"], Value(), Value(), kSettings["system_prompt"], kSettings["user_prompt"]);
    gen->lm_request_processors()[key] = processor;
    return gen;
}

// Builds n linked elements base-1..base-n with float orders 1..n and null links at both ends. For
// example, chain("abc", 2) links abc-1 (next abc-2) to abc-2 (previous abc-1, next null).
Value chain(const std::string& base, int n, const std::string& structure = "paragraph") {
    Value out = Value::array();
    for (int i = 1; i <= n; ++i) {
        Value meta = {{"file_id", base},
                      {"chunk_id", base + "-" + std::to_string(i)},
                      {"previous_chunk", i > 1 ? Value(base + "-" + std::to_string(i - 1)) : Value()},
                      {"next_chunk", i < n ? Value(base + "-" + std::to_string(i + 1)) : Value()},
                      {"order", double(i)}};
        Value e = element_map("text " + std::to_string(i), meta);
        // `structure` is set after `element_map` so the target_structures cases can use a
        // non-default structure.
        e["structure"] = structure;
        out.push_back(e);
    }
    return out;
}

// Chunk ids in output order; most assertions compare these lists.
std::vector<std::string> ids(const Value& out) {
    std::vector<std::string> v;
    for (const auto& e : out) v.push_back(e["metadata"]["chunk_id"].get<std::string>());
    return v;
}

Kwargs kw(Value v) { return Kwargs(std::move(v)); }

}  // namespace

TEST(LLMDerivedElement, DisabledAndSettingErrors) {
    // A default-constructed generator is disabled and returns its input as is, even when the
    // elements lack metadata.
    dg::LLMDerivedElementDataGenerator off;
    Value junk = Value::array({Value{{"text", 1}}});
    EXPECT_EQ(off.generate(junk), junk);

    // Runs generate on a fresh generator with the given kwargs and returns the ValueError text, or
    // "(none)" if nothing was thrown.
    auto message = [](const Kwargs& k) {
        try {
            dg::LLMDerivedElementDataGenerator().generate(Value::array(), k);
        } catch (const qavo::support::ValueError& e) {
            return std::string(e.what());
        }
        return std::string("(none)");
    };
    // With only `enabled` set, all three missing settings are named in one message.
    EXPECT_EQ(message(kw({{"enabled", true}})),
              "derivation_kind, system_prompt, user_prompt must be set when enabled is True.");
    Value s = kSettings;
    s["derivation_kind"] = "";
    EXPECT_EQ(message(kw(s)), "derivation_kind must be set when enabled is True.");
    s = kSettings;
    s["user_prompt"] = "no placeholder";
    EXPECT_EQ(message(kw(s)), "user_prompt must contain {text}, got: 'no placeholder'.");
    s = kSettings;
    s["max_concurrent_requests"] = 0;
    EXPECT_EQ(message(kw(s)), "max_concurrent_requests must be >= 1, got 0.");
    s = kSettings;
    // Valid settings but no cached processor: building one for the model fails. Only the message
    // prefix is checked, since rfind(..., 0) == 0 means "starts with".
    EXPECT_EQ(message(kw(s)).rfind("Failed to build the LLM request processor for model 'scripted/model'.", 0), 0u);
}

TEST(LLMDerivedElement, ProcessorKeyIgnoresCredentialOrderAndEmptyConfig) {
    using G = dg::LLMDerivedElementDataGenerator;
    Value m = "p/m", sp = "s", up = "{text}";
    // Credential maps with the same entries in a different order give the same key, and a null
    // config matches an empty object.
    EXPECT_EQ(G::_create_processor_key(m, Value{{"a", 1}, {"b", 2}}, Value(), sp, up),
              G::_create_processor_key(m, Value{{"b", 2}, {"a", 1}}, Value::object(), sp, up));
    // A different system prompt gives a different key; keys are 64 characters long.
    EXPECT_NE(G::_create_processor_key(m, Value(), Value(), sp, up), G::_create_processor_key(m, Value(), Value(), "t", up));
    EXPECT_EQ(G::_create_processor_key(m, Value(), Value(), sp, up).size(), 64u);
}

TEST(LLMDerivedElement, InsertsAfterTargetsAndRelinksTheChain) {
    auto p = std::make_shared<ScriptedProcessor>();
    // The answer has surrounding spaces and a newline; the expected text "about text 1" shows the
    // output is trimmed.
    p->answer = [](const std::string& t) { return "  about " + t + "\n"; };
    auto gen = generator(p);
    Value in = chain("abc", 2);
    const Value before = in;
    Value out = gen->generate(in);
    EXPECT_EQ(in, before);
    // Derived ids come from the order between a target and its successor. abc-1 (order 1) and
    // abc-2 (order 2) give abc-1.5. The last chunk has no successor, so its order plus one gives
    // abc-3 with a null next_chunk.
    ASSERT_EQ(ids(out), (std::vector<std::string>{"abc-1", "abc-1.5", "abc-2", "abc-3"}));
    EXPECT_EQ(out[0]["metadata"]["next_chunk"], "abc-1.5");
    EXPECT_EQ(out[0]["metadata"]["derived_chunks"], Value::array({"abc-1.5"}));
    const Value& d = out[1]["metadata"];
    EXPECT_EQ(out[1]["text"], "about text 1");
    EXPECT_EQ(out[1]["structure"], "uncategorized");
    EXPECT_EQ(d["previous_chunk"], "abc-1");
    EXPECT_EQ(d["next_chunk"], "abc-2");
    EXPECT_EQ(d["order"], 1.5);
    EXPECT_EQ(d["derived_from_chunk"], "abc-1");
    EXPECT_EQ(d["derivation_kind"], "summary");
    EXPECT_EQ(out[2]["metadata"]["previous_chunk"], "abc-1.5");
    EXPECT_EQ(out[2]["metadata"]["next_chunk"], "abc-3");
    EXPECT_EQ(out[3]["metadata"]["previous_chunk"], "abc-2");
    EXPECT_TRUE(out[3]["metadata"]["next_chunk"].is_null());
    EXPECT_TRUE(out[3]["metadata"]["order"].is_number_float());
    EXPECT_EQ(out[3]["metadata"]["order"], 3.0);

    // Another kind inserts before the earlier derived element; the same kind again finds nothing.
    core::CapturingSink sink;
    // Only the two original chunks get a keywords element. abc-1 and its earlier derived abc-1.5
    // give order 1.25, and abc-2 with abc-3 gives 2.5.
    Value again = gen->generate(out, kw({{"derivation_kind", "keywords"}}));
    ASSERT_EQ(ids(again), (std::vector<std::string>{"abc-1", "abc-1.25", "abc-1.5", "abc-2", "abc-2.5", "abc-3"}));
    // derived_chunks lists derived ids in the order they were added, across kinds.
    EXPECT_EQ(again[0]["metadata"]["derived_chunks"], Value::array({"abc-1.5", "abc-1.25"}));
    EXPECT_EQ(again[2]["metadata"]["previous_chunk"], "abc-1.25");
    // Both targets already have a summary, so nothing is eligible and the input comes back
    // unchanged.
    Value same = gen->generate(out);
    EXPECT_EQ(same, out);
    EXPECT_TRUE(sink.contains("Skipping 2 element(s) that already have a derived element of kind 'summary'."));
    EXPECT_TRUE(sink.contains("No element is eligible for derivation kind 'summary'. Skipping."));
    EXPECT_TRUE(sink.contains("Reusing the LMRequestProcessor for key '" +
                              dg::LLMDerivedElementDataGenerator::_create_processor_key(
                                  kSettings["model_id"], Value(), Value(), kSettings["system_prompt"],
                                  kSettings["user_prompt"]) +
                              "'."));
}

TEST(LLMDerivedElement, FailedBlankAndCollidingAnswersSkipOnlyTheirTarget) {
    auto p = std::make_shared<ScriptedProcessor>();
    // Chunk 2 throws, chunk 4 answers blank, and every other chunk answers "d".
    p->answer = [](const std::string& t) -> std::string {
        if (t == "text 2") throw std::runtime_error("model down");
        if (t == "text 4") return "   ";
        return "d";
    };
    auto gen = generator(p);
    core::CapturingSink sink;
    Value in = chain("f", 5);
    // Chunk 5 is renamed so that the derived id of chunk 3 (order 3 to 4 gives f-3.5) collides.
    in[4]["metadata"]["chunk_id"] = "f-3.5";
    in[3]["metadata"]["next_chunk"] = "f-3.5";
    Value out = gen->generate(in);
    // The renamed last chunk keeps order 5, so its derived element has order 6 and takes the id
    // f-6 from the base "f". Only the three failing targets lose their derived element.
    EXPECT_EQ(ids(out), (std::vector<std::string>{"f-1", "f-1.5", "f-2", "f-3", "f-4", "f-3.5", "f-6"}));
    EXPECT_TRUE(sink.contains("LLM request failed for chunk 'f-2'. Skipping this element. Error: model down"));
    EXPECT_TRUE(sink.contains("LLM returned empty text for chunk 'f-4'. Skipping this element."));
    EXPECT_TRUE(sink.contains("Derived chunk id 'f-3.5' for chunk 'f-3' is already in use. Skipping this element."));
    // Everything failing gives the input back.
    p->answer = [](const std::string&) -> std::string { throw std::runtime_error("x"); };
    // When no target yields a derived element, generate returns a value equal to its input.
    EXPECT_EQ(gen->generate(chain("g", 2)), chain("g", 2));
    EXPECT_TRUE(sink.contains("No derived element could be produced. Returning the input unchanged."));
}

TEST(LLMDerivedElement, BoundedConcurrencyKeepsTargetOrder) {
    auto p = std::make_shared<ScriptedProcessor>();
    // Each call sleeps 200 µs times (31 - n), where n comes from "text n" after its first five
    // characters. Text 1 waits 6000 µs and text 30 waits 200 µs, so later targets finish first.
    p->answer = [](const std::string& t) {
        // Earlier targets answer later, so completion order differs from target order.
        int n = std::stoi(t.substr(5));
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (31 - n)));
        return "d" + std::to_string(n);
    };
    auto gen = generator(p);
    // 30 targets with a limit of 25, so requests have to wait for a free slot.
    Value out = gen->generate(chain("c", 30), kw({{"max_concurrent_requests", 25}}));
    EXPECT_EQ(p->calls.load(), 30);
    EXPECT_LE(p->peak.load(), 25);
    ASSERT_EQ(out.size(), 60u);
    // Each derived element sits right after its target, at odd indices in target order, whatever
    // order the calls finished in.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(out[2 * i + 1]["text"], "d" + std::to_string(i + 1));
}

TEST(LLMDerivedElement, ChainPreconditionsAndUnusableTargets) {
    auto p = std::make_shared<ScriptedProcessor>();
    p->answer = [](const std::string&) { return "d"; };
    auto gen = generator(p);
    core::CapturingSink sink;
    Value in = chain("a", 2);
    // Removing two fields from one element makes the whole input come back, with the index, chunk
    // id and missing fields in the message.
    in[1]["metadata"].erase("previous_chunk");
    in[1]["metadata"].erase("order");
    EXPECT_EQ(gen->generate(in), in);
    EXPECT_TRUE(sink.contains("Elements are missing required metadata, skipping LLM derivation: element at index 1 "
                              "with chunk_id 'a-2' missing previous_chunk, order."));
    Value two = chain("a", 2);
    // Appending b-1 after a-2 breaks the chain: a-2's next_chunk is null (shown as 'None') but b-1
    // follows it.
    for (auto& e : chain("b", 1)) two.push_back(e);
    EXPECT_EQ(gen->generate(two), two);
    EXPECT_TRUE(sink.contains("Elements do not form one complete chain, skipping LLM derivation: element 'a-2' has "
                              "next_chunk 'None', expected 'b-1'."));

    // A non-numeric order costs its own target and the one before; an id without a base its own.
    Value bad = chain("x", 4);
    // x-3's order is not a number. x-3 loses its derived element, and so does x-2, whose midpoint
    // needs x-3's order. x-1 still gets x-1.5, and the last chunk x-4 gets x-5.
    bad[2]["metadata"]["order"] = "three";
    Value out = gen->generate(bad);
    EXPECT_EQ(ids(out), (std::vector<std::string>{"x-1", "x-1.5", "x-2", "x-3", "x-4", "x-5"}));
    Value noid = chain("y", 1);
    // The id "-1" makes building the derived element fail, so this single target is skipped and
    // the input is returned.
    noid[0]["metadata"]["chunk_id"] = "-1";
    EXPECT_EQ(gen->generate(noid), noid);
    EXPECT_TRUE(sink.contains("Could not build the derived element for chunk '-1'. Skipping this element. Error: "
                              "chunk_id must end with an order suffix, got: '-1'"));
    // Structures: an empty list admits nothing, null admits all.
    EXPECT_EQ(gen->generate(chain("z", 2), kw({{"target_structures", Value::array()}})), chain("z", 2));
    // A null list admits every structure, including "title", so 2 targets plus 2 derived elements
    // give 4.
    EXPECT_EQ(gen->generate(chain("z", 2, "title"), kw({{"target_structures", Value()}})).size(), 4u);
}
