"""AudioLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.audio.audio_loader import (
    OPENAI_WHISPER_MODEL_ID,
    AudioLoader,
    _build_default_converter_configs,
    _build_whisper_converter_config,
)

__all__ = ["AudioLoader", "OPENAI_WHISPER_MODEL_ID"]
