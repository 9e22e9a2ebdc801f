"""ValidatorInput: a local file's name, extension, size, open byte handle and MIME type."""

from qavo_vodoziv._core.validator.model.validator_input import ValidatorInput

__all__ = ["ValidatorInput"]
