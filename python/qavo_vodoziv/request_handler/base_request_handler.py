"""The request handler contract."""

from abc import ABC, abstractmethod


class BaseRequestHandler(ABC):
    """Base of request handlers."""

    @abstractmethod
    def handle_request(self, **kwargs):
        """Accepts a document-processing request; may answer an id."""
