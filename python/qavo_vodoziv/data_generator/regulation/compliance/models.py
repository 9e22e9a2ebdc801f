"""Validated records of the compliance sub-extractors' answers and their vocabularies."""

from abc import ABC

from qavo_vodoziv._core.data_generator.regulation.compliance.models import (
    CONCEPT_TYPES,
    MODALITIES,
    ConceptExtractionOutput,
    ConceptItem,
    ConceptRelationship,
    ObligationExtractionOutput,
    ObligationItem,
)


class _StrictModel(ABC):
    """Common base of the answer records: unknown keys dropped, strings stripped, fields by alias or name."""

    model_config = {"extra": "ignore", "str_strip_whitespace": True, "populate_by_name": True}


for _record in (ConceptItem, ConceptRelationship, ConceptExtractionOutput, ObligationItem, ObligationExtractionOutput):
    _StrictModel.register(_record)
del _record

__all__ = [
    "CONCEPT_TYPES",
    "MODALITIES",
    "ConceptExtractionOutput",
    "ConceptItem",
    "ConceptRelationship",
    "ObligationExtractionOutput",
    "ObligationItem",
]
