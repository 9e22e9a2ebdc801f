// Media loaders: audio and video transcripts through scripted converters (and one real speech
// recogniser), image files as base64 media, video captions with keyframe stills.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <cstdlib>

#include "loopback_http_server.hpp"
#include "media_fixtures.hpp"
#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_multimodal/builder/modality_converter_builder.hpp"
#include "platform/qavo_multimodal/media_tools.hpp"
#include "qavo_vodoziv/loader/audio/audio_loader.hpp"
#include "qavo_vodoziv/loader/image/apng.hpp"
#include "qavo_vodoziv/loader/image/image_codec.hpp"
#include "qavo_vodoziv/loader/image/image_loader.hpp"
#include "qavo_vodoziv/loader/video/multi_model_video_caption_loader.hpp"
#include "qavo_vodoziv/loader/video/video_caption_loader.hpp"
#include "qavo_vodoziv/loader/video/video_transcript_loader.hpp"
#include "qavo_vodoziv/utils/image_utils.hpp"
#include "support/core/errors.hpp"
#include "support/system/fs.hpp"
#include "support/system/process.hpp"
#include "support/ids/ids.hpp"
#include "test_support.hpp"

namespace {

namespace mm = qavo::platform::qavo_multimodal;
namespace core = qavo::platform::qavo_core;
namespace fs = qavo::support::fs;
namespace media = qavo::testing::media;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::TempDir;

std::atomic<int> g_builds{0};
std::atomic<int> g_calls{0};

/// Answers what its settings say: "segments" (a list of segment maps), "fail" (an error text) or
/// "metadata" (a plain map instead of a transcript record).
class ScriptedAudioToText : public mm::BaseAudioToText {
public:
    explicit ScriptedAudioToText(Value settings) : settings_(std::move(settings)) {}
    mm::TextResult convert(const std::string& source) override {
        ++g_calls;
        last_source = source;
        if (settings_.contains("fail")) throw qavo::support::RuntimeError(settings_["fail"].get<std::string>());
        mm::TextResult r;
        if (settings_.contains("metadata")) {
            r.metadata = settings_["metadata"];
            return r;
        }
        r.transcript = std::make_shared<mm::AudioTranscriptMetadata>();
        for (const auto& s : settings_.value("segments", Value::array())) r.transcript->segments.push_back(mm::AudioTranscript::from_value(s));
        return r;
    }
    std::string class_name() const override { return "ScriptedAudioToText"; }
    static inline std::string last_source;

private:
    Value settings_;
};

struct ScriptedProvider : ::testing::Environment {
    void SetUp() override {
        mm::register_audio_to_text_provider("scripted", [](const std::string&, const Kwargs& kw) -> mm::AudioToTextPtr {
            ++g_builds;
            return std::make_shared<ScriptedAudioToText>(kw.values());
        });
    }
};
const auto* const kProvider = ::testing::AddGlobalTestEnvironment(new ScriptedProvider);

Value config(Value kwargs) {
    kwargs["model_id"] = "scripted/x";
    return Value{{"approach_type", "asr"}, {"kwargs", kwargs}};
}

Value segments(std::initializer_list<const char*> texts) {
    Value out = Value::array();
    double t = 0;
    for (const char* text : texts) {
        out.push_back(Value{{"text", text}, {"start_time", t}, {"end_time", t + 1.5}, {"lang_id", "en"}});
        t += 1.5;
    }
    return out;
}

TEST(AudioLoader, DefaultConfigurationsFollowTheEnvironmentAtConstruction) {
    unsetenv("OPENAI_API_KEY");
    qavo_vodoziv::loader::audio::AudioLoader without;
    setenv("OPENAI_API_KEY", "sk-test", 1);
    qavo_vodoziv::loader::audio::AudioLoader with;
    unsetenv("OPENAI_API_KEY");
    ASSERT_EQ(without.default_converter_configs.size(), 2u);
    EXPECT_EQ(without.default_converter_configs[0], (Value{{"approach_type", "transcript_fetch"}}));
    EXPECT_EQ(without.default_converter_configs[1]["kwargs"], (Value{{"model_id", "openai/whisper-1"}}));
    EXPECT_EQ(with.default_converter_configs[1]["kwargs"], (Value{{"model_id", "openai/whisper-1"}, {"api_key", "sk-test"}}));
    EXPECT_EQ(qavo_vodoziv::loader::video::VideoTranscriptLoader().default_converter_configs.size(), 1u);
}

TEST(AudioLoader, FallsBackInOrderAndBuildsEachConfigurationOnce) {
    core::CapturingSink sink;
    Value configs = Value::array({config({{"fail", "boom"}}), config({{"segments", segments({"hello", "world"})}}),
                                  config({{"segments", segments({"never"})}})});
    qavo_vodoziv::loader::audio::AudioLoader loader(configs);
    TempDir dir;
    fs::atomic_write(dir.file("talk.wav"), "x");
    int builds = g_builds, calls = g_calls;
    Kwargs kw;
    Value out = loader.load(dir.file("talk.wav"), Value(), kw);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1]["text"], "world");
    EXPECT_EQ(ScriptedAudioToText::last_source, dir.file("talk.wav"));
    const Value& md = out[0]["metadata"];
    std::vector<std::string> keys;
    for (auto& [k, v] : md.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "start_time", "end_time", "lang_id"}));
    EXPECT_EQ(md["source"], "talk.wav");
    EXPECT_EQ(md["source_type"], "audio");
    EXPECT_EQ(out[1]["metadata"]["loaded_datetime"], md["loaded_datetime"]);
    EXPECT_EQ(g_builds - builds, 3);
    EXPECT_EQ(g_calls - calls, 2);
    EXPECT_TRUE(sink.contains("Audio to Text Converter: ScriptedAudioToText failed on " + dir.file("talk.wav") + ": boom"));

    sink.clear();
    kw.set("original_source", "https://example.org/talk");
    out = loader.load(dir.file("talk.wav"), Value(), kw);
    EXPECT_EQ(out[0]["metadata"]["source"], "https://example.org/talk");
    EXPECT_EQ(g_builds - builds, 3);
    EXPECT_TRUE(sink.contains("Reusing cached converter for approach 'asr'"));
    EXPECT_FALSE(sink.contains("Initializing converter 'asr'"));
}

TEST(AudioLoader, ReportsEmptyListsFailedConvertersAndBadConfigurations) {
    qavo_vodoziv::loader::audio::AudioLoader loader(Value::array());
    try {
        loader.load("talk.wav");
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(), "No audio to text converters provided for AudioLoader; cannot transcribe 'talk.wav'. Provide at least one audio to text converter.");
    }
    Kwargs kw;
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
    EXPECT_TRUE(loader.default_converter_configs.empty());
    kw.set("converter_configs", Value::array({Value{{"kwargs", Value::object()}}}));
    EXPECT_THROW(loader.load("talk.wav", Value(), kw), qavo::support::KeyError);
    kw.set("converter_configs", Value::array({Value{{"approach_type", "asr"}, {"kwargs", Value::array()}}}));
    EXPECT_THROW(loader.load("talk.wav", Value(), kw), qavo::support::TypeError);
    kw.set("converter_configs", Value::array({Value{{"approach_type", "asr"}, {"kwargs", Value{{"preset", "x"}}}}}));
    EXPECT_THROW(loader.load("talk.wav", Value(), kw), qavo::support::TypeError);
}

TEST(AudioLoader, TranscribesRealSpeechWithTheLocalRecogniser) {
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
    EXPECT_TRUE(all.find("test") != std::string::npos || all.find("hello") != std::string::npos ||
                all.find("world") != std::string::npos)
        << all;
}

// ---- images ----------------------------------------------------------------------------------

TEST(ImageLoader, KeepsSingleFramesAsTheyAreAndSplitsAnimations) {
    TempDir dir;
    std::string png = media::png_bytes(32, 24);
    fs::atomic_write(dir.file("picture.dat"), png);
    qavo_vodoziv::loader::image::ImageLoader loader;
    Value out = loader.load(dir.file("picture.dat"));
    ASSERT_EQ(out.size(), 1u);
    const Value& m = out[0]["metadata"]["media"][0];
    EXPECT_EQ(out[0]["text"], "[" + m["media_id"].get<std::string>() + "]");
    EXPECT_EQ(out[0]["structure"], "image");
    EXPECT_EQ(qavo::support::ids::base64_decode(m["media_content"].get<std::string>()), png);
    EXPECT_EQ(out[0]["metadata"]["source"], "picture.dat");

    std::string gif = qavo::testing::corpus_file("media/python-pptx_sonic_animated.gif");
    if (fs::exists(gif)) {
        Kwargs kw;
        kw.set("original_source", "https://example.org/sonic.gif");
        Value frames = loader.load(gif, Value(), kw);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_NE(frames[0]["text"], frames[1]["text"]);
        for (const auto& f : frames) {
            EXPECT_EQ(f["metadata"]["source"], "https://example.org/sonic.gif");
            EXPECT_EQ(qavo::support::ids::base64_decode(f["metadata"]["media"][0]["media_content"].get<std::string>()).substr(0, 6), "GIF89a");
        }
    }
}

TEST(ImageLoader, SplitsEveryMultiFrameFormatIntoFramesOfItsOwnFormat) {
    TempDir dir;
    qavo::testing::run_python(
        "from PIL import Image\nout = '" + dir.path() + "'\n"
        "frames = [Image.new('RGB', (24, 16), c) for c in ((255, 0, 0), (0, 255, 0), (0, 0, 255))]\n"
        "for ext in ('gif', 'tif', 'webp'):\n"
        "    frames[0].save(out + '/anim.' + ext, save_all=True, append_images=frames[1:], duration=100)\n"
        "frames[0].save(out + '/single.tif')\n");
    qavo_vodoziv::loader::image::ImageLoader loader;
    struct Case {
        const char* name;
        std::string magic;
        size_t frames;
    } cases[] = {{"anim.gif", "GIF8", 3}, {"anim.tif", "II*", 3}, {"anim.webp", "RIFF", 3}, {"single.tif", "II*", 1}};
    for (const auto& c : cases) {
        Value out = loader.load(dir.file(c.name));
        ASSERT_EQ(out.size(), c.frames) << c.name;
        std::set<std::string> contents;
        for (const auto& e : out) {
            std::string bytes = qavo::support::ids::base64_decode(e["metadata"]["media"][0]["media_content"].get<std::string>());
            EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.name;
            contents.insert(bytes);
        }
        EXPECT_EQ(contents.size(), c.frames) << c.name;
    }
}

TEST(ImageLoader, LoadsTheCorpusPictures) {
    qavo_vodoziv::loader::image::ImageLoader loader;
    for (const char* name : {"media/docling_qr_bill_example.jpg", "media/docling_webp-test.webp", "media/python-docx_court-exif.jpg",
                             "media/pngsuite_ct1n0g04_tEXt.png"}) {
        std::string path = qavo::testing::corpus_file(name);
        if (path.empty()) continue;
        Value out = loader.load(path);
        ASSERT_EQ(out.size(), 1u) << name;
        EXPECT_EQ(qavo::support::ids::base64_decode(out[0]["metadata"]["media"][0]["media_content"].get<std::string>()),
                  fs::read_file(path))
            << name;
    }
}

TEST(ImageLoader, RejectsWhatIsNotADecodablePicture) {
    TempDir dir;
    qavo_vodoziv::loader::image::ImageLoader loader;
    fs::atomic_write(dir.file("text.png"), "hello, I am text\n");
    fs::atomic_write(dir.file("drawing.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4'/></svg>");
    std::string png = media::png_bytes(40, 40);
    fs::atomic_write(dir.file("cut.png"), png.substr(0, png.size() / 2));
    // A header declaring 100000 x 100000 pixels.
    std::string bomb = png;
    const unsigned char dims[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    bomb.replace(16, 8, reinterpret_cast<const char*>(dims), 8);
    fs::atomic_write(dir.file("bomb.png"), bomb);

    EXPECT_THROW(loader.load(dir.file("missing.png")), qavo::support::FileNotFoundError);
    try {
        loader.load(dir.file("text.png"));
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(), "File is not a valid image file.");
    }
    EXPECT_THROW(loader.load(dir.file("drawing.svg")), qavo_vodoziv::utils::UnidentifiedImageError);
    EXPECT_THROW(loader.load(dir.file("cut.png")), qavo::support::OSError);
    EXPECT_THROW(loader.load(dir.file("bomb.png")), qavo_vodoziv::loader::image::DecompressionBombError);
    EXPECT_FALSE(loader.is_image_file(dir.file("missing.png")));
    EXPECT_FALSE(loader.is_image_file(dir.path()));
}

// A file's type is detected once for the questions asked of it in a row, and anew once it
// changes: replaced by another file, or rewritten in place.
TEST(ImageLoader, AFileIsDetectedAnewOnceItChanges) {
    TempDir dir;
    qavo_vodoziv::loader::image::ImageLoader loader;
    const std::string path = dir.file("picture.png");
    fs::atomic_write(path, "hello, I am text\n");
    EXPECT_FALSE(loader.is_image_file(path));
    EXPECT_FALSE(loader.is_image_file(path));
    fs::atomic_write(path, media::png_bytes(8, 8));
    EXPECT_TRUE(loader.is_image_file(path));
    {
        std::ofstream in_place(path, std::ios::binary | std::ios::trunc);
        in_place << "text again, written over the picture\n";
    }
    EXPECT_FALSE(loader.is_image_file(path));
    const std::string other = dir.file("other.png");
    fs::atomic_write(other, media::png_bytes(8, 8));
    EXPECT_TRUE(loader.is_image_file(other));
    EXPECT_FALSE(loader.is_image_file(path));
}

// ---- video -----------------------------------------------------------------------------------

class ScriptedCaptioner : public mm::BaseVideoToCaption {
public:
    explicit ScriptedCaptioner(Value segments) : segments_(std::move(segments)) {}
    mm::TextResult convert(const std::string&) override {
        mm::TextResult r;
        r.result = "a test pattern";
        r.metadata = Value{{"segments", segments_}};
        return r;
    }
    std::string class_name() const override { return "ScriptedCaptioner"; }

private:
    Value segments_;
};

Value two_segments(double second_offset) {
    return Value::array({Value{{"start_time", 0}, {"end_time", 3}, {"segment_caption", Value::array({"bars", "of colour"})},
                               {"keyframes", Value::array({Value{{"time_offset", 0.0}, {"caption", "start"}}, Value{{"time_offset", 2.0}, {"caption", "two"}}})}},
                         Value{{"start_time", 3}, {"end_time", 6}, {"segment_caption", Value::array()},
                               {"keyframes", Value::array({Value{{"time_offset", second_offset}, {"caption", "later"}}})}}});
}

struct Clip {
    TempDir dir;
    std::string path = dir.file("clip.ogg");
    Clip() { media::make_ogg_video(path, 5, 16000); }
};
const Clip& clip() {
    static Clip c;
    return c;
}

TEST(VideoCaptionLoader, BuildsOneElementOrOnePerSegmentWithStills) {
    auto captioner = std::make_shared<ScriptedCaptioner>(two_segments(4.0));
    qavo_vodoziv::loader::video::VideoCaptionLoader loader(captioner);
    Value whole = loader.load(clip().path);
    ASSERT_EQ(whole.size(), 1u);
    const Value& md = whole[0]["metadata"];
    std::vector<std::string> keys;
    for (auto& [k, v] : md.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "video_summary", "segments", "media"}));
    EXPECT_EQ(whole[0]["text"], "a test pattern");
    EXPECT_EQ(md["source"], "clip.ogg");
    ASSERT_EQ(md["media"].size(), 3u);
    EXPECT_EQ(qavo::support::ids::base64_decode(md["media"][0]["media_content"].get<std::string>()).substr(1, 3), "PNG");

    Kwargs kw;
    kw.set("segment_level_elements", true);
    kw.set("original_source", "https://example.org/clip");
    Value per = loader.load(clip().path, Value(), kw);
    ASSERT_EQ(per.size(), 2u);
    EXPECT_EQ(per[0]["text"], "bars of colour");
    EXPECT_EQ(per[1]["text"], "");
    EXPECT_EQ(per[0]["metadata"]["media"].size(), 2u);
    EXPECT_EQ(per[1]["metadata"]["segments"].size(), 1u);
    EXPECT_EQ(per[1]["metadata"]["source"], "clip.ogg");  // original_source is accepted and not read
}

TEST(VideoCaptionLoader, SkipsNegativeOffsetsAndSurvivesAFailedGrab) {
    core::CapturingSink sink;
    qavo_vodoziv::loader::video::VideoCaptionLoader negative(std::make_shared<ScriptedCaptioner>(two_segments(-1.0)), true);
    Value per = negative.load(clip().path);
    EXPECT_EQ(per[0]["metadata"]["media"].size(), 2u);
    EXPECT_EQ(per[1]["metadata"]["media"].size(), 0u);

    TempDir dir;
    fs::atomic_write(dir.file("fake.ogg"), "captioned, but not a video");
    qavo_vodoziv::loader::video::VideoCaptionLoader unreadable(std::make_shared<ScriptedCaptioner>(two_segments(1.0)));
    Value whole = unreadable.load(dir.file("fake.ogg"));
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(whole[0]["metadata"]["media"].empty());
    EXPECT_EQ(whole[0]["metadata"]["segments"].size(), 2u);
    bool warned = false;
    for (const auto& m : sink.messages("VideoCaptionLoader", core::LogLevel::Warning))
        warned = warned || m.rfind("Failed to extract frames for video segments: GStreamer state change failed: ", 0) == 0;
    EXPECT_TRUE(warned);
}

class RecordingMultiModel : public qavo_vodoziv::loader::video::MultiModelVideoCaptionLoader {
public:
    using MultiModelVideoCaptionLoader::MultiModelVideoCaptionLoader;
    mm::VideoToCaptionPtr _build_video_to_caption(const std::string& preset, const Value& captioner, const Value& transcriber) override {
        seen = {preset, captioner, transcriber};
        return std::make_shared<ScriptedCaptioner>(two_segments(1.0));
    }
    std::tuple<std::string, Value, Value> seen;
};

TEST(MultiModelVideoCaptionLoader, ResolvesPresetsAllOrNothingAndValidatesTheActiveSettings) {
    Value nested{{"temperature", 0}};
    Value defaults{{"model_id", "openai/gpt-4o"}, {"api_key", "k"}, {"lm_invoker_kwargs", nested}, {"extra", 1}};
    RecordingMultiModel loader("e2e_lm_only", defaults, Value());
    Value out = loader.load(clip().path);
    EXPECT_EQ(out.size(), 1u);
    auto& [preset, captioner, transcriber] = loader.seen;
    EXPECT_EQ(preset, "e2e_lm_only");
    EXPECT_EQ(captioner, (Value{{"extra", 1}, {"lm_invoker_kwargs", Value{{"temperature", 0}, {"model_id", "openai/gpt-4o"}, {"credentials", "k"}}}}));
    EXPECT_EQ(nested, (Value{{"temperature", 0}}));
    EXPECT_EQ(loader.default_video_captioner_kwargs["lm_invoker_kwargs"], nested);

    struct Case {
        Value preset, captioner, transcriber;
        std::string message;
    } cases[] = {
        {Value(), Value(), Value{{"model_id", "m"}},
         "Partial configuration is not allowed: `preset_name` is required when providing per-request model kwargs (`video_captioner_kwargs` or `video_transcriber_kwargs`)."},
        {"nope", Value(), Value(), "Unsupported `preset_name`: nope. Supported presets: e2e_lm_only, e2e_audio_driven, pelkar_e2e_audio_driven, e2e_shot_middle_frame."},
        {"e2e_audio_driven", Value{{"model_id", "m"}}, Value(), "`video_transcriber_kwargs` is required for preset `e2e_audio_driven` but was empty."},
        {"e2e_lm_only", Value{{"model_id", ""}}, Value(), "`model_id` is required in `video_captioner_kwargs` but was not provided."},
    };
    for (const auto& c : cases) {
        try {
            loader._resolve_config(c.preset, c.captioner, c.transcriber);
            ADD_FAILURE() << c.message;
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    RecordingMultiModel bare;
    try {
        bare.load(clip().path);
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(), "`preset_name` is required but was not provided, and no `default_preset_name` was set at initialization.");
    }
}

TEST(VideoTranscriptLoader, ExtractsTheTrackAndNamesOnlyThePayloadLength) {
    Value configs = Value::array({config({{"fail", "no"}}), config({{"segments", segments({"beep"})}})});
    qavo_vodoziv::loader::video::VideoTranscriptLoader loader(configs);
    Value out = loader.load(clip().path);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["metadata"]["source_type"], "video");
    std::string wav = qavo::support::ids::base64_decode(ScriptedAudioToText::last_source);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");

    Kwargs kw;
    kw.set("converter_configs", Value::array());
    try {
        loader.load(clip().path, Value(), kw);
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message().find(ScriptedAudioToText::last_source.substr(0, 40)), std::string::npos);
        EXPECT_NE(e.message().find("(payload length: " + std::to_string(ScriptedAudioToText::last_source.size()) + " bytes)"), std::string::npos);
        EXPECT_NE(e.message().find("cannot transcribe '" + clip().path + "'"), std::string::npos) << e.message();
    }
    TempDir dir;
    fs::atomic_write(dir.file("fake.mp4"), "text");
    EXPECT_THROW(loader.load(dir.file("fake.mp4")), qavo::support::ValueError);
    EXPECT_THROW(loader.load(dir.file("missing.mp4")), qavo::support::FileNotFoundError);
}

}  // namespace

// An animation control chunk may claim any frame count: the count is held within an int, the
// default image counted too, so a limit on frames can refuse it.
TEST(ApngInfo, FrameCountsNearTheLargestAreHeldWithinRange) {
    auto chunk = [](const std::string& type, const std::string& data) {
        auto be = [](std::uint32_t v) {
            return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
        };
        return be(static_cast<std::uint32_t>(data.size())) + type + data + be(0);
    };
    const std::string signature = "\x89PNG\r\n\x1a\n";
    const std::string ihdr = chunk("IHDR", std::string("\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 13));
    for (const std::uint32_t claimed : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
        const std::string actl = chunk("acTL", std::string{char(claimed >> 24), char(claimed >> 16 & 0xFF),
                                                           char(claimed >> 8 & 0xFF), char(claimed & 0xFF), 0, 0, 0, 0});
        const auto info = qavo_vodoziv::loader::image::apng_info(signature + ihdr + actl + chunk("IDAT", "") + chunk("IEND", ""));
        EXPECT_TRUE(info.animated);
        EXPECT_EQ(info.frames, 0x7FFFFFFF) << claimed;
        EXPECT_EQ(info.width, 16);
    }
}

// The header read before decoding is the one frames are drawn on: a second header later in the
// file, or a size past an int, is a broken file and not a canvas of its size.
TEST(ApngFrames, HeadersOutOfPlaceOrTooLargeAreBrokenFiles) {
    auto be = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)}; };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be(static_cast<std::uint32_t>(data.size())) + type + data + be(0);
    };
    auto ihdr = [&](std::uint32_t w, std::uint32_t h) { return chunk("IHDR", be(w) + be(h) + std::string("\x08\x06\0\0\0", 5)); };
    const std::string signature = "\x89PNG\r\n\x1a\n";
    const std::string actl = chunk("acTL", be(1) + be(0));
    const std::string fctl = chunk("fcTL", be(0) + be(6) + be(4) + be(0) + be(0) + std::string("\0\1\0\1\0\0", 6));
    const std::string idat = chunk("IDAT", "");
    for (const std::string& png : {signature + ihdr(6, 4) + actl + fctl + idat + ihdr(0x702B0000, 0xD0600000) + chunk("IEND", ""),
                                   signature + ihdr(0x80000000, 4) + actl + fctl + idat + chunk("IEND", "")}) {
        try {
            qavo_vodoziv::loader::image::apng_frames(png);
            ADD_FAILURE() << "decoded";
        } catch (const qavo::support::OSError& e) {
            EXPECT_NE(std::string(e.what()).find("broken PNG file"), std::string::npos) << e.what();
        }
    }
}

namespace {

bool mapped(const std::string& library) {
    return qavo::support::fs::read_file("/proc/self/maps").find(library) != std::string::npos;
}

}  // namespace

TEST(PictureCodec, LibvipsIsLoadedWhenAPictureIsFirstReadNotAtStartUp) {
    // It and the libraries it needs would otherwise add to every program's start-up.
    EXPECT_FALSE(mapped("/libvips.so"));
    const auto info = qavo_vodoziv::loader::image::probe_picture(media::png_bytes(32, 24));
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 24);
    EXPECT_TRUE(mapped("/libvips.so"));
}

TEST(MediaTools, FetchesMediaFromAnAddressInAnyCase) {
    qavo::testing::LoopbackHttpServer server(
        [](const qavo::testing::HttpExchange&) { return qavo::testing::HttpReply(200, "GIF89a", "image/gif"); });
    for (const std::string scheme : {"http", "HTTP", "Http"}) {
        auto [bytes, mime] = mm::get_media_binary(scheme + server.url().substr(4) + "/p.gif", true);
        EXPECT_EQ(bytes, "GIF89a") << scheme;
        EXPECT_EQ(mime, "image/gif") << scheme;
    }
    EXPECT_EQ(server.requests().size(), 3u);
}
