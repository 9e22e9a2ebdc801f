"""Regulation groupers and their shared utilities."""

from qavo_vodoziv.chunker.id_regulation.grouper.amendment_grouper import group_by_article_amendment
from qavo_vodoziv.chunker.id_regulation.grouper.standard_grouper import group_by_article
from qavo_vodoziv.chunker.id_regulation.grouper.utils import (
    ELEMENT_JOIN_SEPARATOR,
    ArticleGroup,
    detect_article_section_type,
    extract_clauses,
    join_text,
    page_of,
    positions_of,
)

__all__ = [
    "ELEMENT_JOIN_SEPARATOR",
    "ArticleGroup",
    "detect_article_section_type",
    "extract_clauses",
    "group_by_article",
    "group_by_article_amendment",
    "join_text",
    "page_of",
    "positions_of",
]
