"""The compliance data generator: model-extracted concepts and obligations in chunk metadata."""

import logging

from qavo_vodoziv._core.data_generator.regulation.compliance.id_regulation_compliance_data_generator import (
    _STATUS_FALLBACK,
    _STATUS_SKIPPED,
    _STATUS_SUCCESS,
    DEFAULT_MAX_CONCURRENT_REQUESTS,
    DEFAULT_MIN_TEXT_LENGTH,
    DEFAULT_SKIP_SECTION_TYPES,
    IDRegulationComplianceDataGenerator,
)
# The prompts the constructor's defaults name.
from qavo_vodoziv.data_generator.regulation.compliance.prompts import (
    DEFAULT_CONCEPT_SYSTEM_PROMPT,
    DEFAULT_CONCEPT_USER_PROMPT,
    DEFAULT_OBLIGATION_SYSTEM_PROMPT,
    DEFAULT_OBLIGATION_USER_PROMPT,
)

logger = logging.getLogger(__name__)

__all__ = [
    "DEFAULT_MAX_CONCURRENT_REQUESTS",
    "DEFAULT_MIN_TEXT_LENGTH",
    "DEFAULT_SKIP_SECTION_TYPES",
    "IDRegulationComplianceDataGenerator",
]
