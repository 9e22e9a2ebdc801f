"""Names of modalities, tasks, approaches, model providers and captioning presets."""

from enum import StrEnum


class Modality(StrEnum):
    """The kinds of media a converter reads or writes: audio, text, image, video."""

    AUDIO = "audio"
    TEXT = "text"
    IMAGE = "image"
    VIDEO = "video"


class ModalityConverterTask(StrEnum):
    """What a converter makes of its input: a transcript (speech to text) or a caption (pictures to text)."""

    TRANSCRIPT = "transcript"
    CAPTION = "caption"


class ModalityConverterApproach(StrEnum):
    """How an audio-to-text converter gets its transcript: fetched from the source's own published
    transcript (`TRANSCRIPT_FETCH`) or recognised from the sound by a speech model (`ASR`)."""

    TRANSCRIPT_FETCH = "transcript_fetch"
    ASR = "asr"


class ModelProvider(StrEnum):
    """The providers of the speech and caption models a converter can call: an OpenAI-compatible
    service, or the local PocketSphinx recogniser."""

    OPENAI = "openai"
    POCKETSPHINX = "pocketsphinx"


class HybridPreset(StrEnum):
    """The ways `HybridVideoToCaption.from_preset` captions a video: with a vision language model alone
    (`E2E_LM_ONLY`, which needs the captioner settings), or with an audio transcription that drives the
    segmentation (`E2E_AUDIO_DRIVEN`, `PELKAR_E2E_AUDIO_DRIVEN`, `E2E_SHOT_MIDDLE_FRAME`, which need the
    transcriber settings)."""

    E2E_LM_ONLY = "e2e_lm_only"
    E2E_AUDIO_DRIVEN = "e2e_audio_driven"
    PELKAR_E2E_AUDIO_DRIVEN = "pelkar_e2e_audio_driven"
    E2E_SHOT_MIDDLE_FRAME = "e2e_shot_middle_frame"


__all__ = ["HybridPreset", "Modality", "ModalityConverterApproach", "ModalityConverterTask", "ModelProvider"]
