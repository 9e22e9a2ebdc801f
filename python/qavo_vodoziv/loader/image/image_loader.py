"""ImageLoader: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.image.image_loader import ImageLoader

__all__ = ["ImageLoader"]
