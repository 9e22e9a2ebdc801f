"""The converters' error."""


class ConversionError(Exception):
    """A conversion failed, gave no output or was refused."""

    def __init__(self, message: str):
        self.message = message
        super().__init__(self.message)
