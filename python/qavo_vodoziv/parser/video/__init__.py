"""Video element parsers."""

from qavo_vodoziv.parser.video.video_caption_granularity_parser import VideoCaptionGranularityParser, VideoLevel

__all__ = ["VideoCaptionGranularityParser", "VideoLevel"]
