"""The converter router."""

from qavo_vodoziv._core.orx_router.converter_router import ConverterRouter

__all__ = ["ConverterRouter"]
