"""Elements derived from chunks by a language model, inserted into the chunk chain."""

from qavo_vodoziv._core.data_generator.llm_derived_element_data_generator import (
    _REQUIRED_METADATA_FIELDS,
    DEFAULT_MAX_CONCURRENT_REQUESTS,
    DEFAULT_MODEL_ID,
    DERIVATION_KIND_FIELD,
    DERIVED_CHUNKS_FIELD,
    DERIVED_FROM_CHUNK_FIELD,
    TEXT_PLACEHOLDER,
    LLMDerivedElementDataGenerator,
)

__all__ = ["LLMDerivedElementDataGenerator"]
