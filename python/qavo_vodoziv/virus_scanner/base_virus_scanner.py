"""The virus scanner contract."""

from abc import ABC, abstractmethod


class BaseVirusScanner(ABC):
    """Base of every virus scanner."""

    @classmethod
    def __subclasshook__(cls, other):
        # Scanner classes of the compiled core carry the name of the contract they implement.
        if cls is BaseVirusScanner and getattr(other, "_qavo_contract", None) == "BaseVirusScanner":
            return True
        return NotImplemented

    @abstractmethod
    def scan(self, source, **kwargs):
        """Scans `source`; returns nothing, raises MaliciousSourceError when it is malicious."""
