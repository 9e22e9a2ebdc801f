"""Records the converters answer."""

from qavo_vodoziv._core.platform.qavo_multimodal.schema import AudioTranscript, AudioTranscriptMetadata, TextResult

__all__ = ["AudioTranscript", "AudioTranscriptMetadata", "TextResult"]
