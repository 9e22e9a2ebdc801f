"""Image loader: picture files as base64 image media."""

from qavo_vodoziv.loader.image.image_loader import ImageLoader

__all__ = ["ImageLoader"]
