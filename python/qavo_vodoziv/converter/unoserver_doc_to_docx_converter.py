"""UnoserverDocToDocxConverter: the unoserver converter fixed to DOCX output."""

from qavo_vodoziv.converter.unoserver_converter import UnoserverHostLocation

_CONVERT_TO = "docx"

from qavo_vodoziv._core.converter.unoserver_doc_to_docx_converter import UnoserverDocToDocxConverter  # noqa: E402

__all__ = ["UnoserverDocToDocxConverter", "UnoserverHostLocation"]
