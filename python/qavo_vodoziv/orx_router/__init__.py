"""Stage routers: which loader, parser, converter or downloader fits an input."""

from qavo_vodoziv.orx_router.base_orx_router import BaseORXRouter
from qavo_vodoziv.orx_router.converter_router import ConverterRouter
from qavo_vodoziv.orx_router.downloader_router import DownloaderRouter
from qavo_vodoziv.orx_router.loader_router import LoaderRouter
from qavo_vodoziv.orx_router.parser_router import ParserRouter

__all__ = ["BaseORXRouter", "ConverterRouter", "DownloaderRouter", "LoaderRouter", "ParserRouter"]
