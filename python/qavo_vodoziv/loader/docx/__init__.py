"""DOCX loaders."""

from qavo_vodoziv.loader.docx import docx2python_loader, python_docx_loader, python_docx_table_loader
from qavo_vodoziv.loader.docx.docx2python_loader import DOCX2PythonLoader
from qavo_vodoziv.loader.docx.python_docx_loader import PythonDOCXLoader
from qavo_vodoziv.loader.docx.python_docx_table_loader import PythonDOCXTableLoader

__all__ = [
    "PythonDOCXLoader",
    "PythonDOCXTableLoader",
    "DOCX2PythonLoader",
]
