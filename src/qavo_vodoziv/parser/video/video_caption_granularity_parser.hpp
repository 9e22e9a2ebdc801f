// Video caption granularity parser: a captioned video element becomes video-, segment- and
// keyframe-level elements.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/model/element.hpp"
#include "qavo_vodoziv/parser/base_parser.hpp"

namespace qavo_vodoziv::parser::video {

/// Levels of expansion, in their order of emission.
namespace VideoLevel {
inline const std::string VIDEO = "video";
inline const std::string SEGMENT = "segment";
inline const std::string KEYFRAME = "keyframe";
inline const std::vector<std::string> ALL = {VIDEO, SEGMENT, KEYFRAME};
}  // namespace VideoLevel

/// Replaces each element of structure "video" by its expansion at the chosen levels; every
/// other element passes through in its place.
class VideoCaptionGranularityParser : public BaseParser {
public:
    /// `video_levels`: a list of level values (null: only "video"). ValueError when empty or
    /// when an entry names no level.
    explicit VideoCaptionGranularityParser(const Value& video_levels = Value());

    /// Keyword argument "video_levels" overrides the levels for this call.
    Value parse(Value loaded_elements, const Kwargs& kwargs) override;
    using BaseParser::parse;
    std::string class_name() const override { return "VideoCaptionGranularityParser"; }

    /// The normalised levels, in definition order, without duplicates.
    std::vector<std::string> video_levels;

    static std::vector<std::string> _normalize_video_levels(const Value& video_levels);
    virtual std::vector<model::Element> _expand_element(const model::Element& element, const std::vector<std::string>& levels) const;
    static Value _get_segments(const model::Element& element);
    std::vector<Value> _partition_media(const model::Element& element, const Value& segments) const;
    static model::Element _create_video_level_element(const model::Element& element);
    static model::Element _build_element(const Value& base_metadata, const std::string& text, const Value& segment,
                                         const Value& media, const std::string& video_level);

protected:
    const qavo::platform::qavo_core::Logger& logger() const;

private:
    mutable qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::parser::video
