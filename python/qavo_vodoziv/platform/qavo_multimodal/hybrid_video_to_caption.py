"""The preset-driven video captioner."""

from qavo_vodoziv._core.platform.qavo_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption import (
    HybridVideoToCaption,
)
from qavo_vodoziv.platform.qavo_multimodal.constants import HybridPreset

__all__ = ["HybridPreset", "HybridVideoToCaption"]
