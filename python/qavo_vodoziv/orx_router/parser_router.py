"""The parser router."""

from qavo_vodoziv._core.orx_router.parser_router import ParserRouter

__all__ = ["ParserRouter"]
