// The compliance data generator with in-process scripted processors: eligibility, fallbacks,
// modality normalisation, the extractions map, processor building and bounded, ordered calls.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_inference/lm_invoker.hpp"
#include "qavo_vodoziv/data_generator/regulation/compliance/id_regulation_compliance_data_generator.hpp"
#include "support/core/errors.hpp"
#include "test_support.hpp"

namespace c = qavo_vodoziv::data_generator::regulation::compliance;
namespace inf = qavo::platform::qavo_inference;
namespace core = qavo::platform::qavo_core;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

using Script = std::function<inf::LMOutput(const Value& variables)>;

// Stands in for a request processor: each process call hands the template variables straight to
// the script and returns its answer, so no model is contacted.
class ScriptedProcessor : public inf::BaseLMRequestProcessor {
public:
    explicit ScriptedProcessor(Script script) : script_(std::move(script)) {}
    inf::LMOutput process(const Value& variables) override { return script_(variables); }

private:
    Script script_;
};

// Wraps a JSON answer as structured output with empty raw text and the flag false, the form whose
// structured value the generator still validates.
inf::LMOutput structured(const char* json) { return {"", Value::parse(json), false}; }

// Long enough and, with the default body section, eligible, so chunks built from it reach both
// extractors under default settings.
const std::string kLong = "Bank wajib menyampaikan laporan kepada OJK setiap bulan paling lambat tanggal 15.";

// Builds one chunk in the generator's input shape; section sets the section_type that eligibility
// is judged on, and a null article leaves the article key out.
Value chunk(const std::string& text, const char* section = "body", const char* article = "5") {
    Value meta{{"regulation_id", "POJK 11/2022"}, {"section_type", section}};
    if (article) meta["article"] = article;
    return Value{{"text", text}, {"structure", "paragraph"}, {"metadata", meta}};
}

/// A generator whose processors are the given scripts (seeded into its cache).
std::shared_ptr<c::IDRegulationComplianceDataGenerator> generator(Script concept_script, Script obligation_script,
                                                                  Value settings = Value::object()) {
    // The model id is forced so every test can compare extraction_meta against the same value.
    settings["model_id"] = "scripted/test-model";
    auto g = std::make_shared<c::IDRegulationComplianceDataGenerator>(Kwargs(settings));
    // Writing into the processor cache under the key the generator itself computes makes it use
    // the scripted processor instead of building one; a null script leaves that slot empty.
    auto& cache = g->lm_request_processors();
    if (concept_script)
        cache[g->_make_processor_key("concept", g->concept_system_prompt(), g->concept_user_prompt())] =
            std::make_shared<ScriptedProcessor>(concept_script);
    if (obligation_script)
        cache[g->_make_processor_key("obligation", g->obligation_system_prompt(), g->obligation_user_prompt())] =
            std::make_shared<ScriptedProcessor>(obligation_script);
    return g;
}

// Answers every call with the same JSON; the literal is captured by pointer, so it must outlive
// the script, which string literals do.
Script fixed(const char* json) {
    return [json](const Value&) { return structured(json); };
}

}  // namespace

// A cap of 0 fails with a ValueError even though no model_id is given, an unknown setting such as
// temperature is a TypeError, an explicitly empty skip list stays empty while an absent one takes
// DEFAULT_SKIP_SECTION_TYPES, and an unknown keyword to generate is a TypeError.
TEST(ComplianceGenerator, ConstructorChecksTheCapFirstAndRejectsUnknownSettings) {
    try {
        // The temporary must throw from its constructor; reaching FAIL means the zero cap was
        // accepted.
        c::IDRegulationComplianceDataGenerator(Kwargs(Value{{"max_concurrent_requests", 0}}));
        FAIL();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_STREQ(e.what(), "max_concurrent_requests must be >= 1, got 0. This parameter controls the maximum "
                               "number of concurrent LLM API requests.");
    }
    EXPECT_THROW(c::IDRegulationComplianceDataGenerator(Kwargs(Value{{"model_id", "m"}, {"temperature", 1}})),
                 qavo::support::TypeError);
    c::IDRegulationComplianceDataGenerator g(Kwargs(Value{{"model_id", "m"}, {"skip_section_types", Value::array()}}));
    EXPECT_TRUE(g.skip_section_types().empty());
    EXPECT_EQ(c::IDRegulationComplianceDataGenerator(Kwargs(Value{{"model_id", "m"}})).skip_section_types(),
              c::DEFAULT_SKIP_SECTION_TYPES());
    EXPECT_THROW(g.generate(Value::array({chunk(kLong)}), Kwargs(Value{{"x", 1}})), qavo::support::TypeError);
}

// An empty list comes back empty with nothing logged; with both sub-extractors off the input is
// returned equal and one line says why. No scripts are needed because no call is made.
TEST(ComplianceGenerator, EmptyListAndAllDisabledReturnTheInput) {
    core::CapturingSink sink;
    auto g = generator(nullptr, nullptr);
    EXPECT_EQ(g->generate(Value::array()), Value::array());
    EXPECT_TRUE(sink.records().empty());
    auto off = generator(nullptr, nullptr,
                         Value{{"concept_extraction_enabled", false}, {"obligation_extraction_enabled", false}});
    Value input = Value::array({chunk(kLong)});
    EXPECT_EQ(off->generate(input), input);
    EXPECT_EQ(sink.messages(), std::vector<std::string>{"All compliance sub-extractors disabled. Returning input unchanged."});
}

// Chunks in a skipped section, or whose trimmed text is under the minimum, get status skipped for
// both extractors and cause no call; each other chunk gets one concept and one obligation call.
TEST(ComplianceGenerator, EligibilityBySectionAndTrimmedLength) {
    std::atomic<int> calls{0};
    Script count = [&](const Value&) {
        ++calls;
        return structured("{}");
    };
    auto g = generator(count, count);
    std::string fifty;
    // é is two bytes in UTF-8, so fifty is 50 code points but 75 bytes; dropping its last byte
    // below removes one 'a' and leaves 49 code points.
    for (int i = 0; i < 25; ++i) fifty += "é";  // code points, not bytes
    fifty += std::string(25, 'a');
    // Index 2 is 49 code points after trimming and is skipped, index 3 is exactly 50 and passes,
    // so length counts code points after trimming, with 50 the boundary under the defaults.
    Value input = Value::array({chunk(kLong, "front_matter"), chunk(kLong, "closing"),
                                chunk("  \n" + fifty.substr(0, fifty.size() - 1) + "  "), chunk("\t" + fifty + " \n"),
                                chunk(kLong, "annex"), chunk(kLong, "explanation")});
    // Neither annex nor a missing section_type causes a skip under the defaults.
    input[5]["metadata"].erase("section_type");
    Value out = g->generate(input);
    auto status = [&](size_t i) { return out[i]["metadata"]["extractions"]["extraction_meta"]; };
    Value skipped{{"concept_status", "skipped"}, {"obligation_status", "skipped"}};
    EXPECT_EQ(status(0), skipped);
    EXPECT_EQ(status(1), skipped);
    EXPECT_EQ(status(2), skipped);
    for (size_t i : {3u, 4u, 5u}) EXPECT_EQ(status(i)["model_id"], "scripted/test-model") << i;
    // Three eligible chunks times two extractors gives six calls.
    EXPECT_EQ(calls.load(), 6);

    // With a zero minimum and no skipped sections, empty text and even a chunk with null text and
    // no metadata are eligible: two chunks, four calls.
    auto any_length = generator(count, count, Value{{"min_text_length", 0}, {"skip_section_types", Value::array()}});
    calls = 0;
    any_length->generate(Value::array({chunk("", "front_matter"), Value{{"text", nullptr}}}));
    EXPECT_EQ(calls.load(), 4);
}

// Fields are trimmed and unknown keys dropped, modalities are trimmed and upper-cased with
// unrecognised ones dropped and logged, target_object and object both land under object, and the
// extractions map replaces the old one in its own key position.
TEST(ComplianceGenerator, SuccessfulAnswersAreValidatedNormalisedAndMerged) {
    core::CapturingSink sink;
    Value seen_payload;
    std::mutex m;
    auto g = generator(
        fixed(R"({"concepts": [{"name": " Bank ", "type": "entity", "noise": 1}],
                 "concept_relationships": [{"source": "Bank", "predicate": "WAJIB_MENYAMPAIKAN", "target": "Laporan"}]})"),
        [&](const Value& vars) {
            std::lock_guard lock(m);
            seen_payload = vars;
            return structured(R"({"obligations": [
                {"obligation_name": "A", "modality": "  prohibition ", "object": "laporan", "source_text": "s1"},
                {"obligation_name": "B", "modality": "MUST"},
                {"obligation_name": "C", "modality": ""},
                {"obligation_name": "D", "modality": "Definition", "target_object": "Bank"}]})");
        });
    // Non-ASCII characters here show that the obligation payload keeps them as they are rather
    // than escaping them.
    Value in = chunk("Pasal berlaku untuk Bank Umum — “ketentuan” yang wajib dipatuhi setiap bulan.");
    in["metadata"].erase("article");
    // With article and regulation_id removed, the payload below carries empty strings for both.
    in["metadata"].erase("regulation_id");
    // An existing extractions value must be overwritten in place, not duplicated or moved to the
    // end.
    in["metadata"]["extractions"] = "old";
    in["metadata"]["after"] = 1;
    Value input = Value::array({in});
    Value out = g->generate(input);
    EXPECT_EQ(input[0]["metadata"]["extractions"], "old");  // the input is left alone
    const Value& meta = out[0]["metadata"];
    std::vector<std::string> keys;
    for (auto& [k, v] : meta.items()) keys.push_back(k);
    // Key order shows extractions kept its slot between section_type and after.
    EXPECT_EQ(keys, (std::vector<std::string>{"section_type", "extractions", "after"}));
    const Value& ex = meta["extractions"];
    // The concept lost its noise key, had its name trimmed and gained an empty description.
    EXPECT_EQ(ex["concepts"], Value::parse(R"([{"name": "Bank", "type": "entity", "description": ""}])"));
    EXPECT_EQ(ex["concept_relationships"].size(), 1u);
    // Of four obligations only A and D survive: MUST is not a recognised modality and C's is
    // empty.
    ASSERT_EQ(ex["obligations"].size(), 2u);
    EXPECT_EQ(ex["obligations"][0]["modality"], "PROHIBITION");
    EXPECT_EQ(ex["obligations"][0]["object"], "laporan");
    EXPECT_EQ(ex["obligations"][1]["modality"], "DEFINITION");
    // D gave its value as target_object, yet the output names it object.
    EXPECT_EQ(ex["obligations"][1]["object"], "Bank");
    EXPECT_EQ(ex["extraction_meta"], (Value{{"concept_status", "success"}, {"obligation_status", "success"},
                                            {"model_id", "scripted/test-model"}}));
    // The obligation processor receives one variable, payload, a JSON string with ': ' and ', '
    // separators and keys in the order regulation_id, article_number, article_text.
    EXPECT_EQ(seen_payload["payload"].get<std::string>(),
              "{\"regulation_id\": \"\", \"article_number\": \"\", \"article_text\": \"Pasal berlaku untuk Bank Umum — "
              "“ketentuan” yang wajib dipatuhi setiap bulan.\"}");
    EXPECT_TRUE(sink.contains("Dropping obligation with unrecognised modality 'MUST' (obligation_name='B')"));
    EXPECT_TRUE(sink.contains("Dropping obligation with unrecognised modality '' (obligation_name='C')"));

    // Running on its own output replaces the extractions in place.
    Value again = g->generate(out);
    EXPECT_EQ(again[0]["metadata"], out[0]["metadata"]);
}

// A thrown error, no structured value, a list instead of a map, or a shape error each set only the
// concept side to fallback with empty lists; the obligation side still succeeds, and the warnings
// are exactly those listed.
TEST(ComplianceGenerator, EachUnusableAnswerFallsBackForItsSubExtractorOnly) {
    struct Case {
        const char* name;
        Script concept_script;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {"exception", [](const Value&) -> inf::LMOutput { throw qavo::support::RuntimeError("boom"); },
         {"Concept extractor LLM call failed: boom"}},
        {"text only", [](const Value&) { return inf::LMOutput{R"({"concepts": []})", Value(), false}; },
         {"Concept extractor returned no structured output; using fallback."}},
        {"list", [](const Value&) { return inf::LMOutput{"", Value::array(), false}; },
         {"Concept extractor returned no structured output; using fallback."}},
        {"missing name", fixed(R"({"concepts": [{"type": "entity"}, {"name": "ok"}]})"),
         {"Structured payload validation failed for model=ConceptExtractionOutput: 1 validation error for "
          "ConceptExtractionOutput\nconcepts.0.name\n  Field required",
          "Concept extractor returned no structured output; using fallback."}},
        {"null in a string", fixed(R"({"concepts": [{"name": null}]})"),
         {"Structured payload validation failed for model=ConceptExtractionOutput: 1 validation error for "
          "ConceptExtractionOutput\nconcepts.0.name\n  Input should be a valid string",
          "Concept extractor returned no structured output; using fallback."}},
    };
    for (const auto& tc : cases) {
        // Only warnings and above are captured, so the message list can be compared whole.
        core::CapturingSink sink(core::LogLevel::Warning);
        auto g = generator(tc.concept_script, fixed(R"({"obligations": [{"modality": "OBLIGATION", "source_text": "x"}]})"));
        Value out = g->generate(Value::array({chunk(kLong)}));
        const Value& ex = out[0]["metadata"]["extractions"];
        EXPECT_EQ(ex["extraction_meta"]["concept_status"], "fallback") << tc.name;
        EXPECT_EQ(ex["concepts"], Value::array()) << tc.name;
        EXPECT_EQ(ex["concept_relationships"], Value::array()) << tc.name;
        EXPECT_EQ(ex["extraction_meta"]["obligation_status"], "success") << tc.name;
        EXPECT_EQ(ex["obligations"].size(), 1u) << tc.name;
        EXPECT_EQ(sink.messages(), tc.warnings) << tc.name;
    }
    // A host's typed record is taken as it is, without validating it again.
    auto g = generator([](const Value&) { return inf::LMOutput{"", Value::parse(R"({"concepts": [{"name": ""}]})"), true}; },
                       nullptr, Value{{"obligation_extraction_enabled", false}});
    Value ex = g->generate(Value::array({chunk(kLong)}))[0]["metadata"]["extractions"];
    EXPECT_EQ(ex["concepts"], Value::parse(R"([{"name": ""}])"));
    EXPECT_EQ(ex["extraction_meta"], (Value{{"concept_status", "success"}, {"obligation_status", "skipped"},
                                            {"model_id", "scripted/test-model"}}));
}

// No more than max_concurrent_requests calls run at once, calls start in input order, and the
// output list keeps input order however the answers arrive.
TEST(ComplianceGenerator, CallsAreCappedStartInInputOrderAndResultsKeepInputOrder) {
    // Cap 3: chunk A's concept call waits until three later calls have
    // finished, so results arrive out of order; at most three calls ever run at once.
    std::mutex m;
    std::condition_variable cv;
    int in_flight = 0, most = 0, finished = 0;
    std::vector<std::string> started;
    // Each script records its label plus the chunk's first letter on start, tracks how many calls
    // are inside at once, and answers with that letter so each result can be matched to its chunk.
    auto script = [&](const char* label) {
        return [&, label](const Value& vars) {
            // A concept call gets only article_text; an obligation call gets payload, whose JSON
            // holds the article text, so both can find the first letter.
            std::string text = vars.contains("article_text") && vars.size() == 1 ? vars["article_text"].get<std::string>()
                                                                                : Value::parse(vars["payload"].get<std::string>())["article_text"].get<std::string>();
            std::unique_lock lock(m);
            started.push_back(std::string(label) + text.substr(0, 1));
            most = std::max(most, ++in_flight);
            // Chunk A's concept call blocks until three other calls finish; cv.wait releases the
            // mutex but A still counts in flight, so under a cap of 3 the others share the two
            // remaining slots.
            if (std::string(label) == "c" && text[0] == 'A') cv.wait(lock, [&] { return finished >= 3; });
            --in_flight;
            ++finished;
            cv.notify_all();
            std::string name = text.substr(0, 1);
            return structured(std::string(label) == "c"
                                  ? (R"({"concepts": [{"name": ")" + name + R"("}]})").c_str()
                                  : (R"({"obligations": [{"modality": "OBLIGATION", "source_text": ")" + name + R"("}]})").c_str());
        };
    };
    auto g = generator(script("c"), script("o"), Value{{"max_concurrent_requests", 3}});
    Value input = Value::array();
    for (char ch : std::string("ABCDE")) input.push_back(chunk(std::string(1, ch) + kLong));
    // The short chunk is skipped, so it never reaches a script and takes no slot.
    input.push_back(chunk("short"));
    Value out = g->generate(input);
    ASSERT_EQ(out.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        std::string name(1, "ABCDE"[i]);
        EXPECT_EQ(out[i]["metadata"]["extractions"]["concepts"][0]["name"], name);
        EXPECT_EQ(out[i]["metadata"]["extractions"]["obligations"][0]["source_text"], name);
    }
    EXPECT_EQ(out[5]["metadata"]["extractions"]["extraction_meta"]["concept_status"], "skipped");
    EXPECT_LE(most, 3);

    // With a cap of 1 the calls run one after another in input order, concept call first.
    started.clear();
    // finished already meets the wait condition, so chunk A's concept call does not block in the
    // serial run.
    finished = 3;
    most = 0;
    auto serial = generator(script("c"), script("o"), Value{{"max_concurrent_requests", 1}});
    serial->generate(Value::array({chunk("A" + kLong), chunk("B" + kLong)}));
    // With one slot each chunk's concept call precedes its obligation call, and chunk A finishes
    // both before B starts.
    EXPECT_EQ(started, (std::vector<std::string>{"cA", "oA", "cB", "oB"}));
    EXPECT_EQ(most, 1);
}

namespace {

/// A provider whose invoker answers from a script and records what it was built with.
struct ScriptedProvider {
    // Counts factory calls, one per processor built.
    std::atomic<int> builds{0};
    // The response schema name each build was given, or empty when it had none.
    std::vector<std::string> schemas;
    std::vector<inf::LMInvokerConfig> configs;
    // Every message list sent to any invoker, in call order.
    std::vector<std::vector<inf::Message>> requests;
    // Guards schemas, configs and requests; builds is atomic on its own.
    std::mutex m;

    // Records the messages it receives and answers every request with an empty map as structured
    // output.
    class Invoker : public inf::BaseLMInvoker {
    public:
        Invoker(ScriptedProvider& p, std::string model) : p_(p), model_(std::move(model)) {}
        inf::LMOutput invoke(const std::vector<inf::Message>& messages) override {
            std::lock_guard lock(p_.m);
            p_.requests.push_back(messages);
            return {"", Value::object(), false};
        }
        std::string model_id() const override { return model_; }

    private:
        ScriptedProvider& p_;
        std::string model_;
    };

    // Registers the factory under scripted for this object's lifetime, so the model id scripted/m1
    // builds invokers from it; the destructor removes the registration.
    ScriptedProvider() {
        inf::register_lm_invoker_provider("scripted", [this](const std::string& model, const Value&,
                                                             const inf::LMInvokerConfig& config) {
            ++builds;
            std::lock_guard lock(m);
            schemas.push_back(config.response_schema ? config.response_schema->name : "");
            configs.push_back(config);
            return std::make_shared<Invoker>(*this, model);
        });
    }
    ~ScriptedProvider() { inf::unregister_lm_invoker_provider("scripted"); }
};

}  // namespace

// Processors come from the registered factory, each built once with its response schema and the
// generator's retry_config and hyperparameters, and each build logs one initialisation line
// carrying the first 12 characters of the processor key.
TEST(ComplianceGenerator, BuildsEachProcessorOnceThroughTheInvokerFactory) {
    ScriptedProvider provider;
    core::CapturingSink sink;
    c::IDRegulationComplianceDataGenerator g(Kwargs(Value{{"model_id", "scripted/m1"},
                                                          {"retry_config", Value{{"max_retries", 5}}},
                                                          {"hyperparameters", Value{{"temperature", 0.2}}}}));
    g.generate(Value::array({chunk(kLong)}));
    g.generate(Value::array({chunk(kLong, "closing")}));
    // One concept and one obligation processor; the second generate, whose only chunk is skipped,
    // builds nothing more.
    EXPECT_EQ(provider.builds.load(), 2);
    EXPECT_EQ(provider.schemas, (std::vector<std::string>{"ConceptExtractionOutput", "ObligationExtractionOutput"}));
    EXPECT_EQ(provider.configs[0].retry_config->max_retries, 5);
    EXPECT_EQ(provider.configs[0].default_hyperparameters, (Value{{"temperature", 0.2}}));
    int init_lines = 0;
    // Counts this generator's log lines that start with the initialisation prefix.
    for (const auto& msg : sink.messages("IDRegulationComplianceDataGenerator"))
        if (msg.rfind("Initialising LMRequestProcessor for '", 0) == 0) ++init_lines;
    EXPECT_EQ(init_lines, 2);
    std::string key = g._make_processor_key("concept", g.concept_system_prompt(), g.concept_user_prompt());
    EXPECT_TRUE(sink.contains("Initialising LMRequestProcessor for 'concept' extractor (model=scripted/m1, key=" +
                              key.substr(0, 12) + ")"));
    // The second call's closing chunk is skipped, so its summary shows 0 eligible of 1.
    EXPECT_TRUE(sink.contains("Compliance extraction: 0 eligible / 1 total chunks (concept=enabled, "
                              "obligation=enabled, model=scripted/m1)"));
    // The prompts reach the model filled: the concept user message holds the article text.
    ASSERT_EQ(provider.requests.size(), 2u);
    bool found = false;
    // The last message of the concept request is the user prompt filled with the article text.
    for (const auto& r : provider.requests)
        if (r.back().content == "Extract concepts and relationships from this article:\n\n" + kLong) found = true;
    EXPECT_TRUE(found);
    // An empty answer map is a valid, empty answer.
    Value out = g.generate(Value::array({chunk(kLong)}));
    EXPECT_EQ(out[0]["metadata"]["extractions"]["extraction_meta"]["concept_status"], "success");
}

// The key must equal the SHA-256 hex digest of the compact JSON array of name, system prompt and
// user prompt as Python's json.dumps writes it by default, escaping é and the emoji; Python
// computes the reference digest.
TEST(ComplianceGenerator, ProcessorKeyIsTheDigestOfTheAsciiJsonArray) {
    std::string expected = qavo::testing::run_python(
        "import hashlib,json;print(hashlib.sha256(json.dumps(['concept','Sistem é \\U0001F600','{x}'],"
        "separators=(',',':')).encode()).hexdigest(),end='')");
    EXPECT_EQ(c::IDRegulationComplianceDataGenerator::_make_processor_key("concept", "Sistem é \U0001F600", "{x}"), expected);
}

// A chunk without metadata gets a metadata map appended after its existing keys, holding only
// extractions.
TEST(ComplianceGenerator, ChunkWithoutMetadataGainsOneAtTheEnd) {
    auto g = generator(fixed("{}"), fixed("{}"), Value{{"min_text_length", 0}});
    Value out = g->generate(Value::array({Value{{"text", "x"}, {"structure", "paragraph"}}}));
    std::vector<std::string> keys;
    for (auto& [k, v] : out[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "structure", "metadata"}));
    EXPECT_EQ(out[0]["metadata"].size(), 1u);
}
