"""The image caption data generators."""

from qavo_vodoziv.data_generator.image_data_generator.image_caption_data_generator import ImageCaptionDataGenerator
from qavo_vodoziv.data_generator.image_data_generator.multi_model_image_caption_data_generator import (
    MultiModelImageCaptionDataGenerator,
)

__all__ = ["ImageCaptionDataGenerator", "MultiModelImageCaptionDataGenerator"]
