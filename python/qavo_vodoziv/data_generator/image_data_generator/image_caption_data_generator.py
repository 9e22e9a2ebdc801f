"""Captions for the pictures of a document, made with page context by an image-to-caption converter."""

from qavo_vodoziv._core.data_generator.image_data_generator.image_caption_data_generator import (
    DOMAIN_KNOWLEDGE,
    IMAGE_DESCRIPTION,
    IMAGE_ONE_LINER,
    NUMBER_OF_CAPTIONS,
    PAGE_NUMBER,
    ImageCaptionDataGenerator,
)

__all__ = ["ImageCaptionDataGenerator"]
