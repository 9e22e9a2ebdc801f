"""The data-generator contract."""

from abc import ABC, abstractmethod


class BaseDataGenerator(ABC):
    """Base of every data generator."""

    @classmethod
    def __subclasshook__(cls, other):
        # Stage classes of the compiled core carry the name of the contract they implement.
        if cls is BaseDataGenerator and getattr(other, "_qavo_contract", None) == "BaseDataGenerator":
            return True
        return NotImplemented

    @abstractmethod
    def generate(self, elements, **kwargs):
        """Generates data or metadata for element maps (chunks)."""
