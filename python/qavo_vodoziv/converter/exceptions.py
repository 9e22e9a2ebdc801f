"""The converters' error."""

from qavo_vodoziv._keywords import nearest_keyword


class ConversionError(Exception):
    """A conversion failed, gave no output or was refused."""

    @nearest_keyword
    def __init__(self, message: str):
        self.message = message
        super().__init__(self.message)
