"""Reversible PII anonymisation of element texts."""

from qavo_vodoziv._core.data_generator.pii_data_generator.pii_text_anonymization_data_generator import (
    _DEFAULT_NER_API_TIMEOUT,
    PIITextAnonymizationDataGenerator,
)

__all__ = ["PIITextAnonymizationDataGenerator"]
