"""MediaDurationValidator: refuses an audio or video file that plays longer than a maximum."""

from qavo_vodoziv._core.validator.media_duration_validator import MediaDurationValidator

__all__ = ["MediaDurationValidator"]
