"""Process-wide bounds on what one picture, animation, video frame or sound track may decode to.

Loaders also take the same names as keyword arguments for one call (``max_pixels``,
``max_frames``, ``max_audio_samples``); going over a bound raises ``ValueError`` naming the
file, the bound and its setting.
"""

from qavo_vodoziv._core.utils.media_limits import get_media_limits, set_media_limits

__all__ = ["get_media_limits", "set_media_limits"]
