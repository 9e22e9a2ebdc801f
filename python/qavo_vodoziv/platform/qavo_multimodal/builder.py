"""The converter builder's provider registry."""

from qavo_vodoziv._core.platform.qavo_multimodal.builder.modality_converter_builder import (
    register_audio_to_text_provider,
    unregister_audio_to_text_provider,
)

__all__ = ["register_audio_to_text_provider", "unregister_audio_to_text_provider"]
