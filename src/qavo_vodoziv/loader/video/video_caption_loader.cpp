// Video caption loader.
#include "qavo_vodoziv/loader/video/video_caption_loader.hpp"

#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/loader/video/video_loader_utils.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader::video {

namespace core = qavo::platform::qavo_core;
namespace mm = qavo::platform::qavo_multimodal;

namespace {

using qavo::support::truthy;

// Each item's dump() becomes one array entry, in list order.
Value dump_media(const MediaList& media) {
    Value out = Value::array();
    for (const auto& m : media) out.push_back(m.dump());
    return out;
}

model::ElementMetadata caption_metadata(const model::ElementMetadata& base, const std::string& summary, Value segments,
                                        const MediaList& media) {
    // The new metadata keeps only the source, source type and load time from base. Other fields of
    // base are not copied.
    model::ElementMetadata md(base.source, base.source_type, base.loaded_datetime);
    md.set("video_summary", summary);
    md.set("segments", std::move(segments));
    md.set("media", dump_media(media));
    return md;
}

}  // namespace

VideoCaptionLoader::VideoCaptionLoader(mm::VideoToCaptionPtr video_to_caption, bool segment_level_elements)
    : video_to_caption(std::move(video_to_caption)), segment_level_elements(segment_level_elements) {
    install_media_tools();  // the library's own converters grab frames through them
}

const core::Logger& VideoCaptionLoader::logger() const {
    // The logger is created on first use and cached in the mutable logger_, so const callers can
    // set it.
    if (!logger_) logger_ = core::LoggerManager().get_logger(class_name());
    return *logger_;
}

Value VideoCaptionLoader::load(const std::string& source, Value, const Kwargs& kwargs) {
    logger().info("Starting video caption pipeline for: " + source);
    bool strategy = segment_level_elements;
    // A "segment_level_elements" kwarg, read by truthiness, overrides the constructor's choice for
    // this call only.
    if (const Value* v = kwargs.find("segment_level_elements")) strategy = truthy(*v);
    if (!video_to_caption) throw qavo::support::ValueError("VideoCaptionLoader has no video to caption converter");
    logger().info("Converting video to captions...");
    mm::TextResult result = video_to_caption->convert(source);
    // Non-object metadata raises a TypeError worded like Python's subscript error. Missing
    // "segments" raises a KeyError.
    if (!result.metadata.is_object()) {
        const std::string type = result.metadata_type_name();
        throw qavo::support::TypeError("'" + type + "' object is not subscriptable");
    }
    auto segments = result.metadata.find("segments");
    if (segments == result.metadata.end()) throw qavo::support::KeyError("segments");
    auto record = mm::VideoCaptionMetadata::build(result.result, *segments);
    logger().info("Converting video segments to elements...");
    auto elements = _convert_video_caption_metadata_to_elements(record, source, strategy);
    logger().info("Video caption pipeline completed. Total elements: " + std::to_string(elements.size()));
    return model::Element::to_list_dict(elements);
}

std::vector<model::Element> VideoCaptionLoader::_convert_video_caption_metadata_to_elements(
    const mm::VideoCaptionMetadata& record, const std::string& source, bool segment_level) {
    model::ElementMetadata base = create_base_element_metadata(source, model::VIDEO);
    // Frames for every segment are grabbed in one pass, and per_segment[i] holds the media of
    // segment i.
    std::vector<MediaList> per_segment = _extract_all_video_media(source, record.segments);
    if (segment_level) return _create_segment_level_elements(record, base, per_segment);
    MediaList all;
    for (auto& list : per_segment)
        for (auto& m : list) all.push_back(m);
    std::vector<model::Element> out;
    out.push_back(_create_single_video_element(record, base, all));
    return out;
}

std::vector<model::Element> VideoCaptionLoader::_create_segment_level_elements(const mm::VideoCaptionMetadata& record,
                                                                               const model::ElementMetadata& base,
                                                                               const std::vector<MediaList>& all_segments_media) {
    std::vector<model::Element> out;
    // kNone supplies an empty list to segments that have no matching entry in the media list.
    static const MediaList kNone;
    for (size_t i = 0; i < record.segments.size(); ++i)
        out.push_back(_create_element_from_segment(record.segments[i], record.video_summary, base,
                                                   i < all_segments_media.size() ? all_segments_media[i] : kNone));
    return out;
}

model::Element VideoCaptionLoader::_create_element_from_segment(const mm::VideoSegment& segment,
                                                                const std::string& video_summary,
                                                                const model::ElementMetadata& base,
                                                                const MediaList& segment_media) {
    std::string text;
    bool first = true;
    // The segment's captions are joined by single spaces, so ["A dog", "runs"] gives "A dog runs".
    // A segment without captions gets empty text.
    for (const auto& caption : segment.segment_caption()) {
        if (!first) text += ' ';
        text += caption.get<std::string>();
        first = false;
    }
    // Each element's segments array holds only its own segment, while video_summary is the whole
    // video's.
    return model::Element(text, model::VIDEO,
                          caption_metadata(base, video_summary, Value::array({segment.dump()}), segment_media));
}

model::Element VideoCaptionLoader::_create_single_video_element(const mm::VideoCaptionMetadata& record,
                                                                const model::ElementMetadata& base,
                                                                const MediaList& all_media) {
    Value segments = Value::array();
    for (const auto& s : record.segments) segments.push_back(s.dump());
    // Here the element text and video_summary are the same string.
    return model::Element(record.video_summary, model::VIDEO,
                          caption_metadata(base, record.video_summary, std::move(segments), all_media));
}

std::vector<MediaList> VideoCaptionLoader::_extract_all_video_media(const std::string& source,
                                                                    const std::vector<mm::VideoSegment>& segments) {
    std::vector<double> timestamps;
    std::vector<size_t> counts;
    for (const auto& segment : segments) {
        size_t kept = 0;
        for (const auto& kf : segment.keyframes) {
            double offset = kf.time_offset().get<double>();
            // Negative offsets are skipped, and counts records how many were kept per segment so
            // the flat frame list can be split back. Example: offsets [1.0, -1] and [2.5] give
            // timestamps [1.0, 2.5] and counts [1, 1].
            if (offset >= 0) {
                timestamps.push_back(offset);
                ++kept;
            }
        }
        counts.push_back(kept);
    }
    // With no usable keyframe, each segment gets an empty list and no frames are extracted.
    if (timestamps.empty()) return std::vector<MediaList>(segments.size());
    std::vector<std::string> frames;
    try {
        frames = extract_video_frame_at_timestamp(source, timestamps, "PNG");
    } catch (const std::exception& e) {
        // Out-of-memory is rethrown. Any other failure is logged and every segment gets no media,
        // so the captions still load.
        qavo::support::rethrow_if_out_of_memory();
        logger().warning(std::string("Failed to extract frames for video segments: ") + e.what());
        return std::vector<MediaList>(segments.size());
    }
    return _process_frame_results(frames, timestamps, counts);
}

std::vector<MediaList> VideoCaptionLoader::_process_frame_results(const std::vector<std::string>& frames,
                                                                  const std::vector<double>& timestamps,
                                                                  const std::vector<size_t>& counts) {
    MediaList flat;
    // Frames pair with timestamps by position. If fewer frames come back, only the matched pairs
    // become media.
    for (size_t i = 0; i < std::min(frames.size(), timestamps.size()); ++i) {
        // Frame bytes are base64-encoded, and the description numbers keyframes from 1 and gives
        // the timestamp through pyfmt::repr.
        core::Media media = core::Media::create_at(core::MediaType::IMAGE, qavo::support::ids::base64_encode(frames[i]),
                                                   core::MediaContentType::BASE64,
                                                   "video keyframe " + std::to_string(i + 1) + " at " +
                                                       qavo::support::pyfmt::repr(Value(timestamps[i])));
        logger().debug("Extracted keyframe at " + qavo::support::pyfmt::repr(Value(timestamps[i])) +
                       "s in media_id: " + media.media_id);
        flat.push_back(std::move(media));
    }
    std::vector<MediaList> out;
    size_t cursor = 0;
    // The slices follow counts in order. cursor advances by the full count even when frames ran
    // short, so later segments get fewer frames or none. Example: counts [2, 1] with 2 frames
    // gives [f1, f2] and [].
    for (size_t count : counts) {
        MediaList slice;
        for (size_t j = cursor; j < std::min(cursor + count, flat.size()); ++j) slice.push_back(flat[j]);
        out.push_back(std::move(slice));
        cursor += count;
    }
    return out;
}

}  // namespace qavo_vodoziv::loader::video
