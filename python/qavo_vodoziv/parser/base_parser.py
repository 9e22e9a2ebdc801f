"""The parser contract."""

from abc import ABC, abstractmethod


class BaseParser(ABC):
    """Base of every parser."""

    @classmethod
    def __subclasshook__(cls, other):
        # Stage classes of the compiled core carry the name of the contract they implement.
        if cls is BaseParser and getattr(other, "_qavo_contract", None) == "BaseParser":
            return True
        return NotImplemented

    @abstractmethod
    def parse(self, loaded_elements, **kwargs):
        """Rewrites loaded element maps into parsed element maps."""
