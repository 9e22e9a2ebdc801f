// Video caption loader: a captioner's summary and segments become video elements with one
// keyframe still per usable keyframe.
#pragma once

#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_core/schema.hpp"
#include "platform/qavo_multimodal/converters.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"
#include "qavo_vodoziv/model/element.hpp"

namespace qavo_vodoziv::loader::video {

using MediaList = std::vector<qavo::platform::qavo_core::Media>;

/// One element for the whole video (text: the summary), or one per segment (text: its captions
/// joined by blanks), carrying the caption record: `video_summary`, `segments` and `media`.
class VideoCaptionLoader : public BaseLoader {
public:
    static constexpr bool kDefaultSegmentLevelElements = false;
    explicit VideoCaptionLoader(qavo::platform::qavo_multimodal::VideoToCaptionPtr video_to_caption,
                                bool segment_level_elements = kDefaultSegmentLevelElements);

    /// Keyword arguments: "segment_level_elements" (replaces the default for this call) and
    /// "original_source" (the source recorded in the metadata when not empty).
    Value load(const std::string& source, Value loaded_elements, const Kwargs& kwargs) override;
    using BaseLoader::load;
    std::string class_name() const override { return "VideoCaptionLoader"; }

    qavo::platform::qavo_multimodal::VideoToCaptionPtr video_to_caption;
    bool segment_level_elements;

    // The steps of `load`, open to subclasses. The metadata names `source` (an `original_source`
    // keyword of `load` is accepted and not read).
    virtual std::vector<model::Element> _convert_video_caption_metadata_to_elements(
        const qavo::platform::qavo_multimodal::VideoCaptionMetadata& video_caption_metadata, const std::string& source,
        bool segment_level_elements);
    virtual std::vector<model::Element> _create_segment_level_elements(
        const qavo::platform::qavo_multimodal::VideoCaptionMetadata& video_caption_metadata,
        const model::ElementMetadata& base_metadata, const std::vector<MediaList>& all_segments_media);
    virtual std::vector<MediaList> _extract_all_video_media(
        const std::string& source, const std::vector<qavo::platform::qavo_multimodal::VideoSegment>& segments);
    virtual std::vector<MediaList> _process_frame_results(const std::vector<std::string>& frames,
                                                  const std::vector<double>& timestamps, const std::vector<size_t>& counts);
    virtual model::Element _create_element_from_segment(const qavo::platform::qavo_multimodal::VideoSegment& segment,
                                                        const std::string& video_summary,
                                                        const model::ElementMetadata& base_metadata,
                                                        const MediaList& segment_media);
    virtual model::Element _create_single_video_element(
        const qavo::platform::qavo_multimodal::VideoCaptionMetadata& video_caption_metadata,
        const model::ElementMetadata& base_metadata, const MediaList& all_media);

protected:
    const qavo::platform::qavo_core::Logger& logger() const;

private:
    mutable qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::loader::video
