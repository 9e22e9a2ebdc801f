"""Readers of regulation headings: content tags, headings fused with the next article header,
ordinal-word headers, Indonesian ordinals, roman numerals and inline titles."""

from qavo_vodoziv._core.utils.id_regulation_utils import (
    is_known_regulation_structure,
    is_meaningful_title,
    match_article_structural_trailing_re,
    match_ordinal_header_re,
    parse_indonesian_part_number,
    parse_roman_numeral,
    resolve_inline_title,
)

__all__ = [
    "is_known_regulation_structure",
    "match_article_structural_trailing_re",
    "match_ordinal_header_re",
    "parse_indonesian_part_number",
    "parse_roman_numeral",
    "is_meaningful_title",
    "resolve_inline_title",
]
