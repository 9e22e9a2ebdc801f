"""Compliance extraction: concepts, concept relationships and obligations of regulation chunks."""

from qavo_vodoziv.data_generator.regulation.compliance.id_regulation_compliance_data_generator import (
    IDRegulationComplianceDataGenerator,
)
from qavo_vodoziv.data_generator.regulation.compliance.models import ConceptExtractionOutput, ObligationExtractionOutput

__all__ = ["ConceptExtractionOutput", "IDRegulationComplianceDataGenerator", "ObligationExtractionOutput"]
