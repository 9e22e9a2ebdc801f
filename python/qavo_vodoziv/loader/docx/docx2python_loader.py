"""DOCX2PythonLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.docx.docx2python_loader import DOCX2PythonLoader

__all__ = ["DOCX2PythonLoader"]
