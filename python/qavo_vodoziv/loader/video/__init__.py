"""Package for loading video files."""

from qavo_vodoziv.loader.video.multi_model_video_caption_loader import MultiModelVideoCaptionLoader
from qavo_vodoziv.loader.video.video_caption_loader import VideoCaptionLoader
from qavo_vodoziv.loader.video.video_transcript_loader import VideoTranscriptLoader

__all__ = ["MultiModelVideoCaptionLoader", "VideoTranscriptLoader", "VideoCaptionLoader"]
