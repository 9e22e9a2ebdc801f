"""VideoCaptionGranularityParser and its levels."""

from enum import StrEnum

from qavo_vodoziv._core.parser.video.video_caption_granularity_parser import (
    VideoCaptionGranularityParser as _CoreParser,
)


class VideoLevel(StrEnum):
    """Levels of expansion of a captioned video, in their order of emission."""

    VIDEO = "video"
    SEGMENT = "segment"
    KEYFRAME = "keyframe"


class VideoCaptionGranularityParser(_CoreParser):
    """Expands video elements into video-, segment- and keyframe-level elements."""

    @property
    def video_levels(self) -> tuple:
        return tuple(VideoLevel(v) for v in self._video_level_values)


VideoCaptionGranularityParser.__module__ = __name__

__all__ = ["VideoCaptionGranularityParser", "VideoLevel"]
