"""Modality converters: speech to text and video captioning, their records and constants."""

from qavo_vodoziv.platform.qavo_multimodal.constants import (
    Modality,
    ModalityConverterApproach,
    ModalityConverterTask,
    ModelProvider,
)
from qavo_vodoziv.platform.qavo_multimodal.schema import AudioTranscript, AudioTranscriptMetadata, TextResult

__all__ = [
    "AudioTranscript",
    "AudioTranscriptMetadata",
    "Modality",
    "ModalityConverterApproach",
    "ModalityConverterTask",
    "ModelProvider",
    "TextResult",
]
