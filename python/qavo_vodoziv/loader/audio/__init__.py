"""Audio loader: speech transcribed by an ordered list of converters."""

from qavo_vodoziv.loader.audio.audio_loader import AudioLoader

__all__ = ["AudioLoader"]
