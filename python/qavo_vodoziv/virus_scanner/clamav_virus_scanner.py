"""ClamAVVirusScanner: asks a ClamAV daemon about a file, streamed or by path."""

from enum import StrEnum


class ClamAVMode(StrEnum):
    """How the file reaches the daemon."""

    INSTREAM = "instream"
    SCAN = "scan"


_CLAMAV_STATUS_FOUND = "FOUND"
_CLAMAV_STATUS_ERROR = "ERROR"
_CLAMAV_EMPTY_RESULT = ("ERROR", "No result")
_CLAMAV_LIMITS_EXCEEDED = "Heuristics.Limits.Exceeded"

from qavo_vodoziv._core.virus_scanner.clamav_virus_scanner import (  # noqa: E402
    DEFAULT_MAX_FILE_SIZE,
    ClamAVVirusScanner,
    ClamdClient,
)

__all__ = ["ClamAVMode", "ClamAVVirusScanner"]
