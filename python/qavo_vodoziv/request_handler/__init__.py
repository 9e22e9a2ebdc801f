"""Request handlers: the contract."""

from qavo_vodoziv.request_handler.base_request_handler import BaseRequestHandler

__all__ = ["BaseRequestHandler"]
