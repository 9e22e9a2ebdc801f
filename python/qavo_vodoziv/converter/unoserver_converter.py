"""UnoserverConverter: a unoserver service (LibreOffice) exports a file to another format."""

from enum import StrEnum


class UnoserverHostLocation(StrEnum):
    """How files reach the service."""

    AUTO = "auto"
    REMOTE = "remote"
    LOCAL = "local"


_TEMPORARY_OUTPUT_PREFIX = ".tmp"

from qavo_vodoziv._core.converter.unoserver_converter import UnoClient, UnoserverConverter  # noqa: E402

__all__ = ["UnoserverConverter", "UnoserverHostLocation"]
