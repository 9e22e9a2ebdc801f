"""Image byte preparation: PNGs with unreadable compressed text chunks are given back without them."""

from qavo_vodoziv._core.utils.image_utils import (
    PNG_SIGNATURE,
    _strip_png_ztxt_chunks,
    prepare_image_bytes_for_pil,
)

try:  # a host that catches Pillow's error must catch ours
    from PIL import UnidentifiedImageError as _UnidentifiedBase
except ImportError:  # Pillow is not needed by the library
    _UnidentifiedBase = OSError


class UnidentifiedImageError(_UnidentifiedBase):
    """The image reader cannot tell what the bytes are."""


__all__ = ["PNG_SIGNATURE", "UnidentifiedImageError", "prepare_image_bytes_for_pil"]
