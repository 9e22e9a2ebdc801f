"""Records the converters answer."""

from qavo_vodoziv._core.platform.qavo_multimodal.schema import (AudioTranscript, AudioTranscriptMetadata, KeyFrame,
                                                                TextResult, VideoCaptionMetadata, VideoSegment)

__all__ = ["AudioTranscript", "AudioTranscriptMetadata", "TextResult", "VideoCaptionMetadata", "VideoSegment",
           "KeyFrame"]
