// Video caption granularity: video, segment and keyframe elements from one captioned video.
#include <gtest/gtest.h>

#include "media_fixtures.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/video/video_caption_granularity_parser.hpp"
#include "support/core/errors.hpp"

namespace {

using qavo_vodoziv::parser::video::VideoCaptionGranularityParser;
using qavo::support::Kwargs;
using qavo::support::Value;
namespace core = qavo::platform::qavo_core;

// Image n as a base64 media item, so tests can compare split media lists exactly.
Value media_item(int n) { return Value{{"media_id", "image_" + std::to_string(n)}, {"media_type", "image"}, {"media_content", "x"}, {"media_content_type", "base64"}}; }

/// Two segments with 2 and 1 keyframes, and `media_count` images.
Value video_element(int media_count) {
    Value md = Value::object();
    md["source"] = "clip.mp4";
    md["source_type"] = "video";
    md["loaded_datetime"] = "2024-01-01 00:00:00";
    md["video_summary"] = "summary";
    // The string entry is not a map: the video level keeps it in its segments list, but no segment
    // element comes from it.
    md["segments"] = Value::array(
        {Value{{"start_time", 0}, {"segment_caption", Value::array({"a", "b"})},
               {"keyframes", Value::array({Value{{"time_offset", 1}, {"caption", "k1"}}, Value{{"time_offset", 2}}})}},
         "not a map",
         Value{{"start_time", 5}, {"keyframes", Value::array({Value{{"time_offset", 6}, {"caption", "k3"}}})}}});
    Value media = Value::array();
    for (int i = 1; i <= media_count; ++i) media.push_back(media_item(i));
    md["media"] = media;
    return Value{{"text", "summary"}, {"structure", "video"}, {"metadata", md}};
}

TEST(VideoCaptionGranularityParser, ExpandsInLevelOrderAndSplitsMediaByKeyframes) {
    // The element has no structure and gets "uncategorized" in the output.
    Value input = Value::array({Value{{"text", "p"}, {"metadata", Value{{"source", "s"}, {"source_type", "pdf"}, {"loaded_datetime", "d"}}}},
                                video_element(3)});
    // Repeated levels are dropped and the rest ordered video, segment, keyframe, whatever order
    // they were given in.
    VideoCaptionGranularityParser parser(Value::array({"keyframe", "video", "segment", "keyframe"}));
    EXPECT_EQ(parser.video_levels, (std::vector<std::string>{"video", "segment", "keyframe"}));
    Value out = parser.parse(input);
    // One passthrough, one video element, two segments (the string entry gives none) and three
    // keyframes, in level order.
    ASSERT_EQ(out.size(), 1u + 1 + 2 + 3);
    EXPECT_EQ(out[0]["structure"], "uncategorized");
    EXPECT_EQ(out[1]["metadata"]["video_level"], "video");
    EXPECT_EQ(out[1]["metadata"]["media"].size(), 3u);
    EXPECT_EQ(out[1]["metadata"]["segments"].size(), 3u);
    // Segment captions are joined with a space. A segment without a caption gives empty text.
    EXPECT_EQ(out[2]["text"], "a b");
    EXPECT_EQ(out[3]["text"], "");
    // Three images match three keyframes, so they are handed out in keyframe order: images 1 and 2
    // to the first segment, image 3 to the second.
    EXPECT_EQ(out[2]["metadata"]["media"], Value::array({media_item(1), media_item(2)}));
    EXPECT_EQ(out[3]["metadata"]["media"], Value::array({media_item(3)}));
    std::vector<std::string> keys;
    for (auto& [k, v] : out[2]["metadata"].items()) keys.push_back(k);
    // Metadata keys keep the source order, and video_level is added last.
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "source_type", "loaded_datetime", "video_summary", "segments", "media", "video_level"}));
    EXPECT_EQ(out[4]["text"], "k1");
    EXPECT_EQ(out[5]["text"], "");
    EXPECT_EQ(out[6]["text"], "k3");
    EXPECT_EQ(out[5]["metadata"]["media"], Value::array({media_item(2)}));
    // A keyframe element keeps only its own segment, reduced to that one keyframe, with the
    // segment's start_time.
    EXPECT_EQ(out[5]["metadata"]["segments"][0]["keyframes"], Value::array({Value{{"time_offset", 2}}}));
    EXPECT_EQ(out[5]["metadata"]["segments"][0]["start_time"], 0);
}

TEST(VideoCaptionGranularityParser, WarnsAndFallsBackWhenImagesOrElementsAreMissing) {
    core::CapturingSink sink;
    Kwargs kw;
    kw.set("video_levels", Value::array({"segment"}));
    // Levels can also come from keywords. Only segment elements are produced, two of them here.
    Value out = VideoCaptionGranularityParser().parse(Value::array({video_element(2)}), kw);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["metadata"]["media"], Value::array());
    // Two images cannot cover three keyframes, so every segment's media list is empty and a
    // warning names both counts.
    EXPECT_TRUE(sink.contains("Media count 2 != keyframe count 3 (source=clip.mp4); images not attached"));

    Value no_segments = video_element(0);
    no_segments["metadata"].erase("segments");
    // With no segments nothing is made at the segment level, so the element falls back to the
    // video level and a warning is logged.
    out = VideoCaptionGranularityParser(Value::array({"segment"})).parse(Value::array({no_segments}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["metadata"]["video_level"], "video");
    bool warned = false;
    // rfind with position 0 only matches at the start, so this is a prefix test.
    for (const auto& m : sink.messages()) warned = warned || m.rfind("No elements for video_levels=", 0) == 0;
    EXPECT_TRUE(warned);

    // Fed back, an expanded element is expanded again and its level replaced in place.
    Value again = VideoCaptionGranularityParser().parse(VideoCaptionGranularityParser().parse(Value::array({video_element(3)})));
    EXPECT_EQ(again.size(), 1u);
    // Parsing with default levels twice still gives one element, tagged video.
    EXPECT_EQ(again[0]["metadata"]["video_level"], "video");
}

TEST(VideoCaptionGranularityParser, RejectsEmptyAndUnknownLevels) {
    try {
        VideoCaptionGranularityParser(Value::array());
        ADD_FAILURE();
    } catch (const qavo::support::ValueError& e) {
        // The message lists the valid levels.
        EXPECT_EQ(e.message(), "video_levels must not be empty. Valid levels: ['video', 'segment', 'keyframe'].");
    }
    // Level names are matched exactly, so upper case is refused.
    EXPECT_THROW(VideoCaptionGranularityParser(Value::array({"VIDEO"})), qavo::support::ValueError);
    Kwargs kw;
    kw.set("video_levels", Value::array());
    // An empty video_levels given through keywords also ends in ValueError at parse.
    EXPECT_THROW(VideoCaptionGranularityParser().parse(Value::array({Value{{"text", "no metadata"}}}), kw), qavo::support::ValueError);
}

}  // namespace
