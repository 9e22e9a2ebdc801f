"""AzureAIDocumentIntelligenceLoader (compiled core), its extraction levels and defaults."""

from enum import Enum

from qavo_vodoziv._core.loader.pdf.azure_ai_document_intelligence_loader import (
    AzureAIDocumentIntelligenceLoader,
)


class ExtractionLevel(str, Enum):
    """Granularity of the text elements."""

    PARAGRAPH = "paragraph"
    LINE = "line"


DEFAULT_MODEL_ID = "prebuilt-layout"
DEFAULT_FEATURES: tuple = ()
DEFAULT_EXTRACTION_LEVEL = ExtractionLevel.PARAGRAPH

__all__ = [
    "AzureAIDocumentIntelligenceLoader",
    "DEFAULT_EXTRACTION_LEVEL",
    "DEFAULT_FEATURES",
    "DEFAULT_MODEL_ID",
    "ExtractionLevel",
]
