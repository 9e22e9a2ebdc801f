"""Markdown rendering of HTML pages (the supported subset is listed in the C++ header
src/qavo_vodoziv/downloader/html/markdown/html_to_markdown.hpp)."""

from qavo_vodoziv._core.downloader.html.markdown import convert_to_markdown

__all__ = ["convert_to_markdown"]
