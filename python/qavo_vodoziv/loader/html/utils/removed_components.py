"""RemovedComponents: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.html.utils.removed_components import RemovedComponents

__all__ = ["RemovedComponents"]
