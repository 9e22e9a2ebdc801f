"""PPTX loader."""

from qavo_vodoziv.loader.pptx.python_pptx_loader import PythonPPTXLoader

__all__ = ["PythonPPTXLoader"]
