"""The downloader contract."""

from abc import ABC, abstractmethod


class BaseDownloader(ABC):
    """Base of every downloader."""

    @classmethod
    def __subclasshook__(cls, other):
        # Stage classes of the compiled core carry the name of the contract they implement.
        if cls is BaseDownloader and getattr(other, "_qavo_contract", None) == "BaseDownloader":
            return True
        return NotImplemented

    @abstractmethod
    def download(self, source, output, **kwargs):
        """Downloads `source` into the folder `output`; answers the file paths."""
