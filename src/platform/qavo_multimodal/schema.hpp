// Records the converters answer: text results, transcript segments, video caption segments.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/core/value.hpp"

namespace qavo::platform::qavo_multimodal {

using support::Value;

/// One timed transcript segment. Times and language are kept as the converter gave them.
struct AudioTranscript {
    std::string text;
    Value start_time;
    Value end_time;
    Value lang_id;

    Value dump() const;
    /// TypeError/ValueError when `v` is not a map with a string "text".
    static AudioTranscript from_value(const Value& v);
};

/// What speech recognition answers in `TextResult.metadata`.
struct AudioTranscriptMetadata {
    std::vector<AudioTranscript> segments;
};

/// A converter's answer: a text and metadata that may be a transcript record, a map or null.
struct TextResult {
    std::string result;
    /// Set when the metadata is an `AudioTranscriptMetadata`.
    std::shared_ptr<AudioTranscriptMetadata> transcript;
    /// The metadata otherwise (a map, null or another JSON value).
    Value metadata;
    /// The metadata's type name when it is neither of the above (a host's own record type).
    std::string other_type_name;

    /// The type name as callers see it: "AudioTranscriptMetadata", "dict", "NoneType", ...
    std::string metadata_type_name() const;
};

/// A keyframe of a video segment: `time_offset` seconds from the start and its caption; other
/// keys are kept after these two.
struct KeyFrame {
    Value fields = Value::object();
    static KeyFrame from_value(const Value& v);
    const Value& time_offset() const { return fields.at("time_offset"); }
};

/// One time span of a video: its start and end, its captions and its keyframes, plus any other
/// keys the converter gave (kept after the declared ones).
struct VideoSegment {
    Value fields = Value::object();
    std::vector<KeyFrame> keyframes;

    /// ValidationError when a declared field has the wrong type.
    static VideoSegment from_value(const Value& v);
    const Value& segment_caption() const { return fields.at("segment_caption"); }
    /// Every field, keyframes as maps.
    Value dump() const;
};

/// A video's summary and its segments, validated.
struct VideoCaptionMetadata {
    std::string video_summary;
    std::vector<VideoSegment> segments;

    /// `segments` must be a list of maps, each a valid `VideoSegment`.
    static VideoCaptionMetadata build(std::string video_summary, const Value& segments);
};

}  // namespace qavo::platform::qavo_multimodal
