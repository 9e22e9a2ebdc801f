"""VideoTranscriptLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.video.video_transcript_loader import (
    OPENAI_WHISPER_MODEL_ID,
    VideoTranscriptLoader,
    _build_default_converter_configs,
)

__all__ = ["VideoTranscriptLoader", "OPENAI_WHISPER_MODEL_ID"]
