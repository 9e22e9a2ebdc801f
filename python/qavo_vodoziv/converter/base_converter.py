"""The converter contract."""

from abc import ABC, abstractmethod


class BaseConverter(ABC):
    """Base of every converter."""

    @classmethod
    def __subclasshook__(cls, other):
        # Converter classes of the compiled core carry the name of the contract they implement.
        if cls is BaseConverter and getattr(other, "_qavo_contract", None) == "BaseConverter":
            return True
        return NotImplemented

    @abstractmethod
    def convert(self, source, output, **kwargs):
        """Converts `source` into the folder `output`; answers the converted file's path.
        Raises ConversionError when the conversion fails or its output is missing."""
