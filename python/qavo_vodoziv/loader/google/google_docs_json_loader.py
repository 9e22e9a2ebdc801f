"""GoogleDocsJSONLoader and its module constants: re-exported from the compiled core."""

from qavo_vodoziv._core.loader.google.google_docs_json_loader import (
    _DEFAULT_NAMED_STYLE,
    _PLACEHOLDER_EQUATION,
    _REQUEST_TIMEOUT_SECONDS,
    _SECTION_VARIANT_DEFAULT,
    _SECTION_VARIANT_EVEN_PAGE,
    _SECTION_VARIANT_FIRST_PAGE,
    _SHEETS_CHART_BASE_URL,
    _UNORDERED_GLYPH_TYPES,
    GoogleDocsJSONLoader,
)

__all__ = ["GoogleDocsJSONLoader"]
