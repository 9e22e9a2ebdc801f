"""Video routines: the video file test, frames at given times, the sound track as audio bytes."""

from qavo_vodoziv._core.loader.video.video_loader_utils import (
    AUDIO_NORMALIZATION_FACTOR,
    DEFAULT_SAMPLE_RATE,
    GSTREAMER_MAX_BUFFERS,
    INT16_TO_FLOAT_DIVISOR,
    SUPPORTED_VIDEO_MIME_TYPES,
    _check_gstreamer_availability,
    _gstreamer_available,
    _gstreamer_error_message,
    _resample_audio,
    audio_to_bytes,
    convert_video_to_audio_bytes,
    extract_video_frame_at_timestamp,
    is_supported_video_file,
)

_GSTREAMER_AVAILABLE = _gstreamer_available()
_GSTREAMER_ERROR_MSG = _gstreamer_error_message()

__all__ = [
    "AUDIO_NORMALIZATION_FACTOR",
    "DEFAULT_SAMPLE_RATE",
    "GSTREAMER_MAX_BUFFERS",
    "INT16_TO_FLOAT_DIVISOR",
    "SUPPORTED_VIDEO_MIME_TYPES",
    "audio_to_bytes",
    "convert_video_to_audio_bytes",
    "extract_video_frame_at_timestamp",
    "is_supported_video_file",
]
