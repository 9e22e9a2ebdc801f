"""PythonDOCXTableLoader: re-exported from the compiled core."""

from qavo_vodoziv.loader.docx.python_docx_loader import PythonDOCXLoader
from qavo_vodoziv._core.loader.docx.python_docx_table_loader import PythonDOCXTableLoader

__all__ = ["PythonDOCXTableLoader"]
