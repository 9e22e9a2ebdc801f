"""The chunker contract."""

from abc import ABC, abstractmethod


class BaseChunker(ABC):
    """Base of every chunker."""

    @classmethod
    def __subclasshook__(cls, other):
        # Stage classes of the compiled core carry the name of the contract they implement.
        if cls is BaseChunker and getattr(other, "_qavo_contract", None) == "BaseChunker":
            return True
        return NotImplemented

    @abstractmethod
    def chunk(self, elements, **kwargs):
        """Splits element maps into chunk element maps."""
