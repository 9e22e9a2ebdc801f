"""The indexer contract."""

from abc import ABC, abstractmethod


class BaseIndexer(ABC):
    """Base of every indexer."""

    @classmethod
    def __subclasshook__(cls, other):
        # Stage classes of the compiled core carry the name of the contract they implement.
        if cls is BaseIndexer and getattr(other, "_qavo_contract", None) == "BaseIndexer":
            return True
        return NotImplemented

    @abstractmethod
    def index_file_chunks(self, elements, file_id, **kwargs):
        """Replaces the chunks of a file."""

    @abstractmethod
    def get_file_chunks(self, file_id, page=0, size=20, **kwargs):
        """One page of a file's chunks, in order."""

    @abstractmethod
    def delete_file_chunks(self, file_id, **kwargs):
        """Deletes every chunk of a file."""

    @abstractmethod
    def index_chunks(self, elements, **kwargs):
        """Writes chunks, replacing none."""

    @abstractmethod
    def index_chunk(self, element, **kwargs):
        """Writes one chunk."""

    @abstractmethod
    def get_chunk(self, chunk_id, file_id, **kwargs):
        """One chunk as an element map, or None."""

    @abstractmethod
    def update_chunk(self, element, **kwargs):
        """Replaces a stored chunk's text and metadata."""

    @abstractmethod
    def update_chunk_metadata(self, chunk_id, file_id, metadata, **kwargs):
        """Patches a stored chunk's metadata."""

    @abstractmethod
    def delete_chunk(self, chunk_id, file_id, **kwargs):
        """Deletes one chunk."""
