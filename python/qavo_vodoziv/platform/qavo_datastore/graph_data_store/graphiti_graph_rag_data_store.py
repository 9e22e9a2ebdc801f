"""The Graphiti graph-RAG store contract."""

from abc import ABC, abstractmethod


class GraphitiGraphRAGDataStore(ABC):
    """A Graphiti graph that ingests chunks as episodes of one group (`index_name`) and finds
    them again by chunk id and by the `document_id` in their metadata."""

    index_name = None

    @abstractmethod
    async def insert(self, chunks, **kwargs):
        """Ingests the chunks (records with `id`, `content` and `metadata`)."""

    @abstractmethod
    async def delete_by_chunk_id(self, chunk_id):
        """Removes the episode of one chunk."""

    @abstractmethod
    async def delete_by_document_id(self, document_id, **kwargs):
        """Removes every chunk inserted with this document id."""
