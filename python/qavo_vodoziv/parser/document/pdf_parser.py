"""PDF parser: structures from font and position statistics and from analysis-service roles."""

from qavo_vodoziv._core.parser.document.pdf_parser import (
    CLASS_NAME_TO_STRUCTURE,
    FOOTER_THRESHOLD_POSITION,
    FOOTNOTE_POSITION_RATIO,
    HEADER_THRESHOLD_POSITION,
    ROLE_TO_STRUCTURE,
    PDFParser,
)

__all__ = [
    "CLASS_NAME_TO_STRUCTURE",
    "FOOTER_THRESHOLD_POSITION",
    "FOOTNOTE_POSITION_RATIO",
    "HEADER_THRESHOLD_POSITION",
    "ROLE_TO_STRUCTURE",
    "PDFParser",
]
