"""PythonDOCXLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.docx.python_docx_loader import PythonDOCXLoader

__all__ = ["PythonDOCXLoader"]
