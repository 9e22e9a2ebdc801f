"""Default prompt templates of the concept and obligation sub-extractors."""

from qavo_vodoziv._core.data_generator.regulation.compliance.prompts import (
    DEFAULT_CONCEPT_SYSTEM_PROMPT,
    DEFAULT_CONCEPT_USER_PROMPT,
    DEFAULT_OBLIGATION_SYSTEM_PROMPT,
    DEFAULT_OBLIGATION_USER_PROMPT,
)

__all__ = [
    "DEFAULT_CONCEPT_SYSTEM_PROMPT",
    "DEFAULT_CONCEPT_USER_PROMPT",
    "DEFAULT_OBLIGATION_SYSTEM_PROMPT",
    "DEFAULT_OBLIGATION_USER_PROMPT",
]
