"""Recognising, reading and describing HTML pages and saved page JSON."""

from qavo_vodoziv._core.loader.html.utils.html_utils import (
    CONTENT_KEY,
    ELEMENT_METADATA_KEY,
    extract_html_head,
    extract_html_title_tag,
    is_html_content,
    is_html_json,
    read_html_json,
    resolve_relative_url,
)

__all__ = [
    "CONTENT_KEY",
    "ELEMENT_METADATA_KEY",
    "extract_html_head",
    "extract_html_title_tag",
    "is_html_content",
    "is_html_json",
    "read_html_json",
    "resolve_relative_url",
]
