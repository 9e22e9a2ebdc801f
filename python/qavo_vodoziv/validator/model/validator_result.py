"""ValidatorResult: one validator's verdict on a file."""

from qavo_vodoziv._core.validator.model.validator_result import ValidatorResult

__all__ = ["ValidatorResult"]
