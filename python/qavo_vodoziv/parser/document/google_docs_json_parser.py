"""GoogleDocsJSONParser: re-exported from the compiled core."""

from qavo_vodoziv._core.parser.document.google_docs_json_parser import _NAMED_STYLE_TO_STRUCTURE, GoogleDocsJSONParser

__all__ = ["GoogleDocsJSONParser"]
