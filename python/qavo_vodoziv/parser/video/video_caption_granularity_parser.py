"""VideoCaptionGranularityParser and its levels."""

from enum import StrEnum

from qavo_vodoziv._core.parser.video.video_caption_granularity_parser import VideoCaptionGranularityParser


class VideoLevel(StrEnum):
    """Levels of expansion of a captioned video, in their order of emission."""

    VIDEO = "video"
    SEGMENT = "segment"
    KEYFRAME = "keyframe"


__all__ = ["VideoCaptionGranularityParser", "VideoLevel"]
