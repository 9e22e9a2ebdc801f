"""The PII anonymisation data generator."""

from qavo_vodoziv.data_generator.pii_data_generator.pii_text_anonymization_data_generator import (
    PIITextAnonymizationDataGenerator,
)

__all__ = ["PIITextAnonymizationDataGenerator"]
