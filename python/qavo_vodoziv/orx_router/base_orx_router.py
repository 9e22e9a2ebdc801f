"""The router contract."""

from abc import ABC, abstractmethod


class BaseORXRouter(ABC):
    """Base of every router: classifies an input so that a host can choose the stages for it."""

    @classmethod
    def __subclasshook__(cls, other):
        # Routers of the compiled core carry the name of the contract they implement.
        if cls is BaseORXRouter and getattr(other, "_qavo_contract", None) == "BaseORXRouter":
            return True
        return NotImplemented

    @abstractmethod
    def route(self, *args, **kwargs):
        """Sends the input to a kind of processing; answers a one-entry router result."""
