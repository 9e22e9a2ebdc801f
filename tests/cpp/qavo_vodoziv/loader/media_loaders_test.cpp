// Transcript loaders together: audio and video transcripts through scripted converters (and one
// real speech recogniser), with their default configurations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "media_fixtures.hpp"
#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_multimodal/builder/modality_converter_builder.hpp"
#include "qavo_vodoziv/loader/audio/audio_loader.hpp"
#include "qavo_vodoziv/loader/video/video_transcript_loader.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "support/system/process.hpp"
#include "test_support.hpp"

namespace {

namespace mm = qavo::platform::qavo_multimodal;
namespace core = qavo::platform::qavo_core;
namespace fs = qavo::support::fs;
namespace media = qavo::testing::media;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::TempDir;

// Exercises the audio and video transcript loaders through a scripted audio-to-text converter,
// registered under the "scripted" provider before any test runs. Each converter is built from its
// config's kwargs. Global counters record builds and convert calls, so tests compare the counts
// before and after a load to see fallback order and converter caching. The tests cover defaults
// read from the environment, fallback past failing converters, the errors when none succeed or a
// config is malformed, a real PocketSphinx run when installed, and the video loader extracting the
// audio track before transcription.
std::atomic<int> g_builds{0};
// g_builds counts factory builds and g_calls counts convert() calls. Tests read them before a load
// and compare differences, so counts left by earlier tests do not matter.
std::atomic<int> g_calls{0};

/// Answers what its settings say: "segments" (a list of segment maps), "fail" (an error text) or
/// "metadata" (a plain map instead of a transcript record).
class ScriptedAudioToText : public mm::BaseAudioToText {
public:
    // The settings are the config's kwargs, including model_id, as passed to the factory.
    explicit ScriptedAudioToText(Value settings) : settings_(std::move(settings)) {}
    mm::TextResult convert(const std::string& source) override {
        ++g_calls;
        last_source = source;
        // "fail" is checked first, so a config holding both "fail" and "segments" always throws.
        if (settings_.contains("fail")) throw qavo::support::RuntimeError(settings_["fail"].get<std::string>());
        mm::TextResult r;
        // This branch leaves transcript empty, which the loader reports as a failure: a later test
        // expects "expected TextResult.metadata to be AudioTranscriptMetadata, got dict".
        if (settings_.contains("metadata")) {
            r.metadata = settings_["metadata"];
            return r;
        }
        r.transcript = std::make_shared<mm::AudioTranscriptMetadata>();
        // With no "segments" key the transcript has no segments.
        for (const auto& s : settings_.value("segments", Value::array())) r.transcript->segments.push_back(mm::AudioTranscript::from_value(s));
        return r;
    }
    std::string class_name() const override { return "ScriptedAudioToText"; }
    // The value is shared by all instances and holds the source seen by the most recent convert();
    // the video test decodes it as the extracted track.
    static inline std::string last_source;

private:
    Value settings_;
};

struct ScriptedProvider : ::testing::Environment {
    void SetUp() override {
        // The factory ignores its string argument and builds a converter from the kwargs values,
        // counting each build.
        mm::register_audio_to_text_provider("scripted", [](const std::string&, const Kwargs& kw) -> mm::AudioToTextPtr {
            ++g_builds;
            return std::make_shared<ScriptedAudioToText>(kw.values());
        });
    }
};
// gtest takes ownership of the environment and runs SetUp before any test, so the provider is
// registered before the first load.
const auto* const kProvider = ::testing::AddGlobalTestEnvironment(new ScriptedProvider);

// The given kwargs are kept and model_id is set to name the scripted provider, so each config
// builds a ScriptedAudioToText.
Value config(Value kwargs) {
    kwargs["model_id"] = "scripted/x";
    return Value{{"approach_type", "asr"}, {"kwargs", kwargs}};
}

// Segments are consecutive and 1.5 s long: {"hello", "world"} gives 0 to 1.5 and 1.5 to 3.0.
Value segments(std::initializer_list<const char*> texts) {
    Value out = Value::array();
    double t = 0;
    for (const char* text : texts) {
        out.push_back(Value{{"text", text}, {"start_time", t}, {"end_time", t + 1.5}, {"lang_id", "en"}});
        t += 1.5;
    }
    return out;
}

// The defaults are read when the loader is constructed: `without` is built before the key is set
// and `with` after it. The key is unset again so later tests see no key.
TEST(AudioLoader, DefaultConfigurationsFollowTheEnvironmentAtConstruction) {
    unsetenv("OPENAI_API_KEY");
    qavo_vodoziv::loader::audio::AudioLoader without;
    setenv("OPENAI_API_KEY", "sk-test", 1);
    qavo_vodoziv::loader::audio::AudioLoader with;
    unsetenv("OPENAI_API_KEY");
    ASSERT_EQ(without.default_converter_configs.size(), 2u);
    EXPECT_EQ(without.default_converter_configs[0], (Value{{"approach_type", "transcript_fetch"}}));
    EXPECT_EQ(without.default_converter_configs[1]["kwargs"], (Value{{"model_id", "openai/whisper-1"}}));
    // api_key joins the second config's kwargs only when the variable was set at construction.
    EXPECT_EQ(with.default_converter_configs[1]["kwargs"], (Value{{"model_id", "openai/whisper-1"}, {"api_key", "sk-test"}}));
    EXPECT_EQ(qavo_vodoziv::loader::video::VideoTranscriptLoader().default_converter_configs.size(), 1u);
}

// The first config fails with "boom", the second succeeds with two segments, and the third is
// never called. All three are built, yet only two convert calls happen.
TEST(AudioLoader, FallsBackInOrderAndBuildsEachConfigurationOnce) {
    core::CapturingSink sink;
    Value configs = Value::array({config({{"fail", "boom"}}), config({{"segments", segments({"hello", "world"})}}),
                                  config({{"segments", segments({"never"})}})});
    qavo_vodoziv::loader::audio::AudioLoader loader(configs);
    TempDir dir;
    fs::atomic_write(dir.file("talk.wav"), "x");
    // Snapshot of the counters, so only this load's builds and calls are measured.
    int builds = g_builds, calls = g_calls;
    Kwargs kw;
    Value out = loader.load(dir.file("talk.wav"), Value(), kw);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]["text"], "world");
    EXPECT_EQ(ScriptedAudioToText::last_source, dir.file("talk.wav"));
    const Value& md = out[0]["metadata"];
    std::vector<std::string> keys;
    for (auto& [k, v] : md.items()) keys.push_back(k);
    // The key order is checked: base fields come first, then the segment's timing and language.
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "start_time", "end_time", "lang_id"}));
    EXPECT_EQ(md["source"], "talk.wav");
    EXPECT_EQ(md["source_type"], "audio");
    // Every element of one load shares one loaded_datetime.
    EXPECT_EQ(out[1]["metadata"]["loaded_datetime"], md["loaded_datetime"]);
    EXPECT_EQ(g_builds - builds, 3);
    EXPECT_EQ(g_calls - calls, 2);
    EXPECT_TRUE(sink.contains("Audio to Text Converter: ScriptedAudioToText failed on " + dir.file("talk.wav") + ": boom"));

    sink.clear();
    // original_source replaces the path as the metadata source. The build count stays at 3 because
    // the second load reuses the cached converters, which the log confirms.
    kw.set("original_source", "https://example.org/talk");
    out = loader.load(dir.file("talk.wav"), Value(), kw);
    EXPECT_EQ(out[0]["metadata"]["source"], "https://example.org/talk");
    EXPECT_EQ(g_builds - builds, 3);
    EXPECT_TRUE(sink.contains("Reusing cached converter for approach 'asr'"));
    EXPECT_FALSE(sink.contains("Initializing converter 'asr'"));
}

TEST(AudioLoader, ReportsEmptyListsFailedConvertersAndBadConfigurations) {
    // An explicitly empty list means no converters at all; it is not replaced by defaults.
    qavo_vodoziv::loader::audio::AudioLoader loader(Value::array());
    try {
        loader.load("talk.wav");
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(), "No audio to text converters provided for AudioLoader; cannot transcribe 'talk.wav'. Provide at least one audio to text converter.");
    }
    Kwargs kw;
    // converter_configs in the call kwargs replaces the constructor's list for this call only.
    kw.set("converter_configs", Value::array({config({{"fail", "one"}}), config({{"metadata", Value{{"a", 1}}}})}));
    try {
        loader.load("talk.wav", Value(), kw);
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(),
                  "All Audio to Text Converters failed to process audio file: talk.wav\nDetails:\n"
                  "Audio to Text Converter: ScriptedAudioToText failed on talk.wav: one\n"
                  "Audio to Text Converter: ScriptedAudioToText failed on talk.wav: "
                  "expected TextResult.metadata to be AudioTranscriptMetadata, got dict");
    }
    // The per-call list left the stored defaults untouched.
    EXPECT_TRUE(loader.default_converter_configs.empty());
    // A config without approach_type gives KeyError; kwargs that are an array, or that hold
    // "preset", give TypeError.
    kw.set("converter_configs", Value::array({Value{{"kwargs", Value::object()}}}));
    EXPECT_THROW(loader.load("talk.wav", Value(), kw), qavo::support::KeyError);
    kw.set("converter_configs", Value::array({Value{{"approach_type", "asr"}, {"kwargs", Value::array()}}}));
    EXPECT_THROW(loader.load("talk.wav", Value(), kw), qavo::support::TypeError);
    kw.set("converter_configs", Value::array({Value{{"approach_type", "asr"}, {"kwargs", Value{{"preset", "x"}}}}}));
    EXPECT_THROW(loader.load("talk.wav", Value(), kw), qavo::support::TypeError);
}

TEST(AudioLoader, TranscribesRealSpeechWithTheLocalRecogniser) {
    // The test is skipped when pocketsphinx_continuous is not on the PATH.
    QAVO_REQUIRE_PREREQUISITE(!qavo::support::process::find_executable("pocketsphinx_continuous").empty(),
                              "PocketSphinx is not installed");
    TempDir dir;
    media::make_speech(dir.file("speech.wav"), "hello world. this is a test of the speech recogniser.");
    Value cfg{{"approach_type", "asr"}, {"kwargs", Value{{"model_id", "pocketsphinx/en-us"}}}};
    qavo_vodoziv::loader::audio::AudioLoader loader(Value::array({cfg}));
    Value out = loader.load(dir.file("speech.wav"));
    ASSERT_FALSE(out.empty());
    std::string all;
    for (const auto& e : out) {
        all += e["text"].get<std::string>() + " ";
        EXPECT_LE(e["metadata"]["start_time"].get<double>(), e["metadata"]["end_time"].get<double>());
        EXPECT_EQ(e["metadata"]["lang_id"], "en-us");
    }
    // Recognition is inexact, so finding any one of three spoken words is enough; the full
    // transcript is printed on failure.
    EXPECT_TRUE(all.find("test") != std::string::npos || all.find("hello") != std::string::npos ||
                all.find("world") != std::string::npos)
        << all;
}

TEST(VideoTranscriptLoader, ExtractsTheTrackAndNamesOnlyThePayloadLength) {
    // The first converter fails and the second returns one segment. The converter's source is the
    // extracted track in base64, and decoded bytes starting with "RIFF" show it is WAV data.
    Value configs = Value::array({config({{"fail", "no"}}), config({{"segments", segments({"beep"})}})});
    qavo_vodoziv::loader::video::VideoTranscriptLoader loader(configs);
    Value out = loader.load(media::ogg_clip());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["metadata"]["source_type"], "video");
    std::string wav = qavo::support::ids::base64_decode(ScriptedAudioToText::last_source);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");

    Kwargs kw;
    // With no converters, the error must leave out the payload, give only its length, and name the
    // original clip.
    kw.set("converter_configs", Value::array());
    try {
        loader.load(media::ogg_clip(), Value(), kw);
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message().find(ScriptedAudioToText::last_source.substr(0, 40)), std::string::npos);
        EXPECT_NE(e.message().find("(payload length: " + std::to_string(ScriptedAudioToText::last_source.size()) + " bytes)"), std::string::npos);
        EXPECT_NE(e.message().find("cannot transcribe '" + media::ogg_clip() + "'"), std::string::npos) << e.message();
    }
    TempDir dir;
    // A file with a video extension but text content gives ValueError; a missing file gives
    // FileNotFoundError.
    fs::atomic_write(dir.file("fake.mp4"), "text");
    EXPECT_THROW(loader.load(dir.file("fake.mp4")), qavo::support::ValueError);
    EXPECT_THROW(loader.load(dir.file("missing.mp4")), qavo::support::FileNotFoundError);
}

}  // namespace
