"""Caller-supplied metadata written into every element."""

from qavo_vodoziv._core.data_generator.metadata_enrichment_data_generator import MetadataEnrichmentDataGenerator

__all__ = ["MetadataEnrichmentDataGenerator"]
