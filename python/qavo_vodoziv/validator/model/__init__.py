"""The validator input and result records."""

from qavo_vodoziv.validator.model.validator_input import ValidatorInput
from qavo_vodoziv.validator.model.validator_result import ValidatorResult

__all__ = ["ValidatorInput", "ValidatorResult"]
