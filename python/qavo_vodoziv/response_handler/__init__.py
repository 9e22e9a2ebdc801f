"""Response handlers: the contract."""

from qavo_vodoziv.response_handler.base_response_handler import BaseResponseHandler

__all__ = ["BaseResponseHandler"]
