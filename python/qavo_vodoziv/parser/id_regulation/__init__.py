"""The regulation parser line; the stage and the metadata extraction live in their own modules."""

from qavo_vodoziv.utils.id_regulation_constants import RegulationStructure

__all__ = ["RegulationStructure"]
