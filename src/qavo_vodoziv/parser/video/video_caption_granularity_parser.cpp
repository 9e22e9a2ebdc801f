// Video caption granularity parser.
#include "qavo_vodoziv/parser/video/video_caption_granularity_parser.hpp"

#include <algorithm>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::parser::video {

namespace {

// Linear membership test, used both to validate entries against VideoLevel::ALL and to check which
// levels a call asked for.
bool has(const std::vector<std::string>& levels, const std::string& level) {
    return std::find(levels.begin(), levels.end(), level) != levels.end();
}

// A missing or non-array caption yields empty text; otherwise each entry is formatted with
// pyfmt::str and entries are joined by a single space.
std::string join_captions(const Value& captions) {
    if (!captions.is_array()) return "";
    std::string out;
    for (size_t i = 0; i < captions.size(); ++i) {
        if (i) out += ' ';
        out += qavo::support::pyfmt::str(captions[i]);
    }
    return out;
}

// A missing or non-array "keyframes" counts as zero, which keeps the media split and the keyframe
// expansion in agreement about segments without keyframes.
size_t keyframe_count(const Value& segment) {
    auto kf = segment.find("keyframes");
    return kf != segment.end() && kf->is_array() ? kf->size() : 0;
}

// Renders the levels as a list repr for the fallback warning only.
std::string levels_text(const std::vector<std::string>& levels) {
    Value v = Value::array();
    for (const auto& l : levels) v.push_back(l);
    return qavo::support::pyfmt::repr(v);
}

}  // namespace

// A null argument selects only the video level; anything else goes through normalisation, so an
// invalid list throws here at construction.
VideoCaptionGranularityParser::VideoCaptionGranularityParser(const Value& levels)
    : video_levels(levels.is_null() ? std::vector<std::string>{VideoLevel::VIDEO} : _normalize_video_levels(levels)) {}

// Created on first use; the member is mutable so const methods such as the media split can log.
const qavo::platform::qavo_core::Logger& VideoCaptionGranularityParser::logger() const {
    if (!logger_) logger_ = qavo::platform::qavo_core::LoggerManager().get_logger(class_name());
    return *logger_;
}

// The output follows the order of VideoLevel::ALL, not the input, and duplicates collapse:
// ["keyframe", "video", "keyframe"] gives ["video", "keyframe"].
std::vector<std::string> VideoCaptionGranularityParser::_normalize_video_levels(const Value& levels) {
    if (!levels.is_array()) throw qavo::support::TypeError("video_levels must be a list");
    if (levels.empty())
        throw qavo::support::ValueError("video_levels must not be empty. Valid levels: ['video', 'segment', 'keyframe'].");
    std::vector<std::string> seen;
    for (const auto& entry : levels) {
        if (!entry.is_string() || !has(VideoLevel::ALL, entry.get<std::string>()))
            throw qavo::support::ValueError(qavo::support::pyfmt::repr(entry) + " is not a valid VideoLevel");
        seen.push_back(entry.get<std::string>());
    }
    std::vector<std::string> out;
    for (const auto& level : VideoLevel::ALL)
        if (has(seen, level)) out.push_back(level);
    return out;
}

Value VideoCaptionGranularityParser::parse(Value loaded_elements, const Kwargs& kwargs) {
    std::vector<std::string> levels = video_levels;
    // The override applies only when the key is present and non-null; an invalid override throws
    // before any element is converted.
    if (const Value* v = kwargs.find("video_levels"); v != nullptr && !v->is_null()) levels = _normalize_video_levels(*v);
    auto elements = model::Element::from_list_dict(loaded_elements);
    std::vector<model::Element> out;
    // Non-video elements keep their position; each video element is replaced in place by its
    // expansion.
    for (const auto& e : elements) {
        if (e.structure != model::VIDEO) {
            out.push_back(e);
            continue;
        }
        for (auto& x : _expand_element(e, levels)) out.push_back(std::move(x));
    }
    return model::Element::to_list_dict(out);
}

// Non-object entries are dropped, so the media split and the per-segment loops all index the same
// filtered list.
Value VideoCaptionGranularityParser::_get_segments(const model::Element& element) {
    Value raw = element.metadata->get("segments");
    Value out = Value::array();
    if (!raw.is_array()) return out;
    for (const auto& s : raw)
        if (s.is_object()) out.push_back(s);
    return out;
}

// The split is all or nothing. With keyframe counts 2 and 3 and five media, the slices are
// media[0..1] and media[2..4]; with four media, every segment gets an empty slice and a warning is
// logged.
std::vector<Value> VideoCaptionGranularityParser::_partition_media(const model::Element& element, const Value& segments) const {
    Value media = element.metadata->get("media");
    if (!media.is_array()) media = Value::array();
    size_t total = 0;
    for (const auto& s : segments) total += keyframe_count(s);
    std::vector<Value> out;
    if (media.size() != total) {
        logger().warningf("Media count %d != keyframe count %d (source=%s); images not attached",
                          {Value(media.size()), Value(total), Value(element.metadata->source)});
        for (size_t i = 0; i < segments.size(); ++i) out.push_back(Value::array());
        return out;
    }
    size_t cursor = 0;
    for (const auto& s : segments) {
        size_t n = keyframe_count(s);
        Value slice = Value::array();
        for (size_t j = cursor; j < cursor + n; ++j) slice.push_back(media[j]);
        out.push_back(std::move(slice));
        cursor += n;
    }
    return out;
}

// The video-level element keeps the full metadata, including every segment and medium, and only
// adds video_level.
model::Element VideoCaptionGranularityParser::_create_video_level_element(const model::Element& element) {
    model::ElementMetadata md = *element.metadata;  // a deep copy
    md.set("video_level", VideoLevel::VIDEO);
    return model::Element(element.text, element.structure, std::move(md));
}

// Starts from metadata already stripped of segments and media, then sets the single segment, its
// own media and the level.
model::Element VideoCaptionGranularityParser::_build_element(const Value& base_metadata, const std::string& text,
                                                             const Value& segment, const Value& media,
                                                             const std::string& video_level) {
    Value map = base_metadata;
    map["segments"] = Value::array({segment});
    map["media"] = media;
    map["video_level"] = video_level;
    return model::Element(text, model::VIDEO, model::ElementMetadata::from_value(map));
}

std::vector<model::Element> VideoCaptionGranularityParser::_expand_element(const model::Element& element,
                                                                           const std::vector<std::string>& levels) const {
    Value segments = _get_segments(element);
    std::vector<Value> media;
    // Media is filled only when there are segments, so every media[i] read below has a matching
    // segment.
    if (!segments.empty()) media = _partition_media(element, segments);
    // Removing these keys keeps a derived element from inheriting the whole video's segments and
    // images.
    Value base = element.metadata->dump();
    base.erase("segments");
    base.erase("media");

    std::vector<model::Element> out;
    if (has(levels, VideoLevel::VIDEO)) out.push_back(_create_video_level_element(element));
    if (has(levels, VideoLevel::SEGMENT))
        for (size_t i = 0; i < segments.size(); ++i)
            out.push_back(_build_element(base, join_captions(segments[i].value("segment_caption", Value())), segments[i],
                                         media[i], VideoLevel::SEGMENT));
    if (has(levels, VideoLevel::KEYFRAME))
        for (size_t i = 0; i < segments.size(); ++i) {
            auto kfs = segments[i].find("keyframes");
            // A segment without a keyframe array emits no keyframe elements and also counted zero
            // in the media split.
            if (kfs == segments[i].end() || !kfs->is_array()) continue;
            for (size_t k = 0; k < kfs->size(); ++k) {
                const Value& keyframe = (*kfs)[k];
                // A non-object keyframe or a non-string caption gives empty text.
                Value caption = keyframe.is_object() ? keyframe.value("caption", Value()) : Value();
                std::string text = caption.is_string() ? caption.get<std::string>() : "";
                // A copy of the segment with only this keyframe, so segment-level fields such as
                // segment_caption stay attached.
                Value narrowed = segments[i];
                narrowed["keyframes"] = Value::array({keyframe});
                // An empty slice means the split failed, so the element gets no image. Otherwise
                // the slice length equals the keyframe count, which makes index k valid.
                Value one = media[i].empty() ? Value::array() : Value::array({media[i][k]});
                out.push_back(_build_element(base, text, narrowed, one, VideoLevel::KEYFRAME));
            }
        }
    // This happens, for example, when the levels are ["segment"] and the element has no object
    // segments; the element then falls back to the video level.
    if (out.empty()) {
        logger().warningf("No elements for video_levels=%s (source=%s); falling back to video level",
                          {Value(levels_text(levels)), Value(element.metadata->source)});
        out.push_back(_create_video_level_element(element));
    }
    return out;
}

}  // namespace qavo_vodoziv::parser::video
