"""The response handler contract."""

from abc import ABC, abstractmethod


class BaseResponseHandler(ABC):
    """Base of response handlers."""

    @abstractmethod
    def handle_success_response(self, **kwargs):
        """A document was processed (indexed)."""

    @abstractmethod
    def handle_deleted_response(self, **kwargs):
        """A document was deleted."""

    @abstractmethod
    def handle_failed_response(self, **kwargs):
        """Indexing or deleting a document failed."""
