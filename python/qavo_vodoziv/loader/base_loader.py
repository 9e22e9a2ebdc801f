"""The loader contract."""

from abc import ABC, abstractmethod


class BaseLoader(ABC):
    """Base of every loader."""

    @classmethod
    def __subclasshook__(cls, other):
        # Stage classes of the compiled core carry the name of the contract they implement.
        if cls is BaseLoader and getattr(other, "_qavo_contract", None) == "BaseLoader":
            return True
        return NotImplemented

    @abstractmethod
    def load(self, source, loaded_elements=None, **kwargs):
        """Loads `source` into a list of element maps."""
