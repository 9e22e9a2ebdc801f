"""TextInjectPDFPlumberLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

__all__ = ["TextInjectPDFPlumberLoader"]
