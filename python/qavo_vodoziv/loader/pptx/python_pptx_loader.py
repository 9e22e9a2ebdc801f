"""PythonPPTXLoader and UNTITLED_CHART: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.pptx.python_pptx_loader import UNTITLED_CHART, PythonPPTXLoader

__all__ = ["PythonPPTXLoader", "UNTITLED_CHART"]
