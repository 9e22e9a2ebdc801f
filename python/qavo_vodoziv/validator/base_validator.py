"""BaseValidator: the extension gate in front of the `_validate` hook that subclasses implement."""

from qavo_vodoziv._core.validator.base_validator import BaseValidator

__all__ = ["BaseValidator"]
