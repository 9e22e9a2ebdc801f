"""What every regulation grouper and the regulation chunker share: the article group, the stop
tags, a group's text, page and positions, the section type of an article, clause extraction."""

from dataclasses import dataclass
from typing import Any, Dict, List, Optional

from qavo_vodoziv._core.chunker.id_regulation._core import extract_clauses as _extract_clauses
from qavo_vodoziv._core.chunker.id_regulation.grouper import _core as _grouper
from qavo_vodoziv.chunker.id_regulation.models import ClauseData
from qavo_vodoziv.utils.id_regulation_constants import RegulationStructure
from qavo_vodoziv._keywords import nearest_keywords

ELEMENT_JOIN_SEPARATOR = "\n\n"
_STOP_TAGS = frozenset(RegulationStructure(tag) for tag in _grouper._STOP_TAGS)


@nearest_keywords
@dataclass
class ArticleGroup:
    """One article-level group of tagged element maps: the unit that becomes one chunk."""

    article_number: Optional[str]
    chapter_number: Optional[str]
    chapter_title: Optional[str]
    part_number: Optional[str]
    part_title: Optional[str]
    paragraph_number: Optional[str]
    paragraph_title: Optional[str]
    subparagraph_number: Optional[str]
    subparagraph_title: Optional[str]
    elements: List[Dict[str, Any]]
    amendment_extras: Optional[Dict[str, Any]] = None
    section_type: Optional[str] = None
    annex_number: Optional[str] = None


def _rebuild(raw_groups, parsed_elements) -> List[ArticleGroup]:
    """Groups over the caller's own element maps (the compiled groupers answer their indexes)."""
    elements = list(parsed_elements)
    groups = []
    for fields in raw_groups:
        *context, indexes, extras, section_type, annex_number = fields
        groups.append(ArticleGroup(*context, [elements[i] for i in indexes], extras, section_type, annex_number))
    return groups


def join_text(elements: List[Dict[str, Any]]) -> str:
    return _grouper.join_text(elements)


def page_of(elements: List[Dict[str, Any]]) -> Optional[int]:
    return _grouper.page_of(elements)


def positions_of(elements: List[Dict[str, Any]]) -> List[Dict[str, Any]]:
    return _grouper.positions_of(elements)


def detect_article_section_type(article_text: str) -> str:
    return _grouper.detect_article_section_type(article_text)


def extract_clauses(article_text: str) -> List[ClauseData]:
    return [ClauseData(number, text) for number, text in _extract_clauses(article_text)]


__all__ = [
    "ELEMENT_JOIN_SEPARATOR",
    "ArticleGroup",
    "join_text",
    "page_of",
    "positions_of",
    "detect_article_section_type",
    "extract_clauses",
]
