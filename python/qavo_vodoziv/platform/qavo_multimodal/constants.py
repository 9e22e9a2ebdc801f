"""Names of modalities, tasks, approaches, model providers and captioning presets."""

from enum import StrEnum


class Modality(StrEnum):
    AUDIO = "audio"
    TEXT = "text"
    IMAGE = "image"
    VIDEO = "video"


class ModalityConverterTask(StrEnum):
    TRANSCRIPT = "transcript"
    CAPTION = "caption"


class ModalityConverterApproach(StrEnum):
    TRANSCRIPT_FETCH = "transcript_fetch"
    ASR = "asr"


class ModelProvider(StrEnum):
    OPENAI = "openai"
    POCKETSPHINX = "pocketsphinx"


class HybridPreset(StrEnum):
    E2E_LM_ONLY = "e2e_lm_only"
    E2E_AUDIO_DRIVEN = "e2e_audio_driven"
    PELKAR_E2E_AUDIO_DRIVEN = "pelkar_e2e_audio_driven"
    E2E_SHOT_MIDDLE_FRAME = "e2e_shot_middle_frame"


__all__ = ["HybridPreset", "Modality", "ModalityConverterApproach", "ModalityConverterTask", "ModelProvider"]
