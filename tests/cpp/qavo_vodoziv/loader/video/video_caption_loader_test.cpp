// Video caption loaders: one element or one per segment with keyframe stills, offsets and
// failed grabs, and the multi-model loader's presets and settings.
#include <gtest/gtest.h>

#include "media_fixtures.hpp"
#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_multimodal/builder/modality_converter_builder.hpp"
#include "qavo_vodoziv/loader/video/multi_model_video_caption_loader.hpp"
#include "qavo_vodoziv/loader/video/video_caption_loader.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"
#include "test_support.hpp"

namespace {

namespace mm = qavo::platform::qavo_multimodal;
namespace core = qavo::platform::qavo_core;
namespace fs = qavo::support::fs;
namespace media = qavo::testing::media;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::TempDir;

// A captioner that ignores its input and always returns "a test pattern" with the given segments
// as metadata. This lets the loaders' element building and still grabbing be tested without any
// model.
class ScriptedCaptioner : public mm::BaseVideoToCaption {
public:
    explicit ScriptedCaptioner(Value segments) : segments_(std::move(segments)) {}
    mm::TextResult convert(const std::string&) override {
        mm::TextResult r;
        r.result = "a test pattern";
        // The segments go under "segments" in the result metadata, which is where the loader reads
        // keyframes and segment captions from.
        r.metadata = Value{{"segments", segments_}};
        return r;
    }
    std::string class_name() const override { return "ScriptedCaptioner"; }

private:
    Value segments_;
};

// The first segment spans 0 to 3 s, has a two-piece caption and keyframes at 0 and 2. The second
// spans 3 to 6, has an empty caption list and one keyframe at second_offset. Tests set that offset
// to 4.0, 1.0 or -1.0 to steer whether that still is grabbed.
Value two_segments(double second_offset) {
    return Value::array({Value{{"start_time", 0}, {"end_time", 3}, {"segment_caption", Value::array({"bars", "of colour"})},
                               {"keyframes", Value::array({Value{{"time_offset", 0.0}, {"caption", "start"}}, Value{{"time_offset", 2.0}, {"caption", "two"}}})}},
                         Value{{"start_time", 3}, {"end_time", 6}, {"segment_caption", Value::array()},
                               {"keyframes", Value::array({Value{{"time_offset", second_offset}, {"caption", "later"}}})}}});
}


// A plain load gives one element whose media list holds one still per keyframe over both segments
// (2 + 1 = 3). With segment_level_elements, each segment becomes an element whose text joins its
// caption pieces with a space, so an empty list gives "".
TEST(VideoCaptionLoader, BuildsOneElementOrOnePerSegmentWithStills) {
    auto captioner = std::make_shared<ScriptedCaptioner>(two_segments(4.0));
    qavo_vodoziv::loader::video::VideoCaptionLoader loader(captioner);
    Value whole = loader.load(media::ogg_clip());
    ASSERT_EQ(whole.size(), 1u);
    const Value& md = whole[0]["metadata"];
    std::vector<std::string> keys;
    // The loop collects keys in iteration order, so the order of the metadata keys, not just their
    // presence, is part of what is checked.
    for (auto& [k, v] : md.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "video_summary", "segments", "media"}));
    EXPECT_EQ(whole[0]["text"], "a test pattern");
    EXPECT_EQ(md["source"], "clip.ogg");
    ASSERT_EQ(md["media"].size(), 3u);
    // Decoding the base64 media content and finding "PNG" at bytes 1 to 3 shows each still is
    // stored as a base64 PNG image.
    EXPECT_EQ(qavo::support::ids::base64_decode(md["media"][0]["media_content"].get<std::string>()).substr(1, 3), "PNG");

    Kwargs kw;
    kw.set("segment_level_elements", true);
    kw.set("original_source", "https://example.org/clip");
    // Value() fills the second argument so the kwargs can be passed third.
    Value per = loader.load(media::ogg_clip(), Value(), kw);
    ASSERT_EQ(per.size(), 2u);
    EXPECT_EQ(per[0]["text"], "bars of colour");
    EXPECT_EQ(per[1]["text"], "");
    EXPECT_EQ(per[0]["metadata"]["media"].size(), 2u);
    EXPECT_EQ(per[1]["metadata"]["segments"].size(), 1u);
    EXPECT_EQ(per[1]["metadata"]["source"], "clip.ogg");  // original_source is accepted and not read
}

TEST(VideoCaptionLoader, SkipsNegativeOffsetsAndSurvivesAFailedGrab) {
    core::CapturingSink sink;
    // Passing true to the constructor gives one element per segment, as the kwarg did above. The
    // keyframe at -1.0 is skipped, so the second segment ends with no still while the first keeps
    // its two.
    qavo_vodoziv::loader::video::VideoCaptionLoader negative(std::make_shared<ScriptedCaptioner>(two_segments(-1.0)), true);
    Value per = negative.load(media::ogg_clip());
    EXPECT_EQ(per[0]["metadata"]["media"].size(), 2u);
    EXPECT_EQ(per[1]["metadata"]["media"].size(), 0u);

    TempDir dir;
    // The file's content is not a video. The scripted captioner still answers, but the frame grab
    // fails. The load must still return its element, with the segments and an empty media list,
    // and log a warning that starts with the grab's error.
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

// Overrides the builder hook to record the preset and the resolved captioner and transcriber
// kwargs instead of building real models. It returns the scripted captioner so load can finish.
class RecordingMultiModel : public qavo_vodoziv::loader::video::MultiModelVideoCaptionLoader {
public:
    using MultiModelVideoCaptionLoader::MultiModelVideoCaptionLoader;
    mm::VideoToCaptionPtr _build_video_to_caption(const std::string& preset, const Value& captioner, const Value& transcriber) override {
        seen = {preset, captioner, transcriber};
        return std::make_shared<ScriptedCaptioner>(two_segments(1.0));
    }
    std::tuple<std::string, Value, Value> seen;
};

// Resolution moves model_id and api_key into lm_invoker_kwargs, with api_key renamed to
// credentials, and leaves other keys such as "extra" at the top level. The caller's nested Value
// and the loader's stored default both stay unchanged, so the merge works on a copy.
TEST(MultiModelVideoCaptionLoader, ResolvesPresetsAllOrNothingAndValidatesTheActiveSettings) {
    Value nested{{"temperature", 0}};
    Value defaults{{"model_id", "openai/gpt-4o"}, {"api_key", "k"}, {"lm_invoker_kwargs", nested}, {"extra", 1}};
    // The empty third argument leaves the transcriber kwargs unset, which the lm-only preset
    // accepts.
    RecordingMultiModel loader("e2e_lm_only", defaults, Value());
    Value out = loader.load(media::ogg_clip());
    EXPECT_EQ(out.size(), 1u);
    auto& [preset, captioner, transcriber] = loader.seen;
    EXPECT_EQ(preset, "e2e_lm_only");
    EXPECT_EQ(captioner, (Value{{"extra", 1}, {"lm_invoker_kwargs", Value{{"temperature", 0}, {"model_id", "openai/gpt-4o"}, {"credentials", "k"}}}}));
    EXPECT_EQ(nested, (Value{{"temperature", 0}}));
    EXPECT_EQ(loader.default_video_captioner_kwargs["lm_invoker_kwargs"], nested);

    // Model kwargs without a preset are refused outright. An unknown preset lists the supported
    // ones. An audio-driven preset needs transcriber kwargs. An empty model_id counts as not
    // provided.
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
            // _resolve_config is called directly, so each failure must come from validation alone,
            // before any model is built.
            loader._resolve_config(c.preset, c.captioner, c.transcriber);
            ADD_FAILURE() << c.message;
        } catch (const qavo::support::ValueError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // Built with no arguments, the loader has no default preset, so a load that names none fails
    // with ValueError.
    RecordingMultiModel bare;
    try {
        bare.load(media::ogg_clip());
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(), "`preset_name` is required but was not provided, and no `default_preset_name` was set at initialization.");
    }
}

}  // namespace
