"""Data generators: the contract, and the generators that enrich element lists.

Generators that need an optional extra are loaded at the first access to their class.
"""

import importlib

from qavo_vodoziv.data_generator.base_data_generator import BaseDataGenerator
from qavo_vodoziv.data_generator.chunk_relation_metadata_data_generator import ChunkRelationMetadataDataGenerator
from qavo_vodoziv.data_generator.llm_derived_element_data_generator import LLMDerivedElementDataGenerator
from qavo_vodoziv.data_generator.metadata_enrichment_data_generator import MetadataEnrichmentDataGenerator
from qavo_vodoziv.data_generator.regulation.id_regulation_graph_data_generator import IDRegulationGraphDataGenerator
from qavo_vodoziv.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
    LLMTextRewriteDataGenerator,
)

_OPTIONAL_IMPORTS = {
    "ImageCaptionDataGenerator": (
        "qavo_vodoziv.data_generator.image_data_generator.image_caption_data_generator",
        "image",
    ),
    "MultiModelImageCaptionDataGenerator": (
        "qavo_vodoziv.data_generator.image_data_generator.multi_model_image_caption_data_generator",
        "image",
    ),
    "PIITextAnonymizationDataGenerator": (
        "qavo_vodoziv.data_generator.pii_data_generator.pii_text_anonymization_data_generator",
        "pii",
    ),
}


def __getattr__(name):
    """Answers an optional generator class, loading its module on first access."""
    if name not in _OPTIONAL_IMPORTS:
        raise AttributeError(f"module '{__name__}' has no attribute '{name}'")
    module_path, extra = _OPTIONAL_IMPORTS[name]
    try:
        value = getattr(importlib.import_module(module_path), name)
        globals()[name] = value
    except ImportError as error:
        raise ImportError(
            f"'{name}' requires the '{extra}' extra. Install it with: `uv sync --extra {extra}`"
        ) from error
    return value


__all__ = [
    "BaseDataGenerator",
    "ChunkRelationMetadataDataGenerator",
    "IDRegulationGraphDataGenerator",
    "ImageCaptionDataGenerator",
    "LLMDerivedElementDataGenerator",
    "LLMTextRewriteDataGenerator",
    "MetadataEnrichmentDataGenerator",
    "MultiModelImageCaptionDataGenerator",
    "PIITextAnonymizationDataGenerator",
]
