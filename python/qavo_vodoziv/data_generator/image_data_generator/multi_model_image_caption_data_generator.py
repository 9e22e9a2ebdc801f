"""Image captions with a language model chosen per call."""

from qavo_vodoziv._core.data_generator.image_data_generator.multi_model_image_caption_data_generator import (
    DEFAULT_MODEL_ID,
    DEFAULT_SYSTEM_PROMPT,
    DEFAULT_USER_PROMPT,
    MultiModelImageCaptionDataGenerator,
)

__all__ = ["MultiModelImageCaptionDataGenerator"]
