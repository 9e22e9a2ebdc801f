"""Error types of the compiled core that have no standard Python counterpart."""


class ValidationError(ValueError):
    """A record's fields failed validation."""
