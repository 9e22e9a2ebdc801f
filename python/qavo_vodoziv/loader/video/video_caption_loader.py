"""VideoCaptionLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.video.video_caption_loader import VideoCaptionLoader

__all__ = ["VideoCaptionLoader"]
