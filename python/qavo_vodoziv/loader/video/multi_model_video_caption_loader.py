"""MultiModelVideoCaptionLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.video.multi_model_video_caption_loader import MultiModelVideoCaptionLoader

__all__ = ["MultiModelVideoCaptionLoader"]
