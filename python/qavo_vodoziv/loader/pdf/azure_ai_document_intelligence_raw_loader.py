"""AzureAIDocumentIntelligenceRawLoader and the pacing record of the remote loaders: re-exported
from the compiled core."""

from qavo_vodoziv._core.loader.pdf.azure_ai_document_intelligence_raw_loader import (
    AzureAIDocumentIntelligenceRawLoader,
    Pacing,
)

__all__ = ["AzureAIDocumentIntelligenceRawLoader", "Pacing"]
