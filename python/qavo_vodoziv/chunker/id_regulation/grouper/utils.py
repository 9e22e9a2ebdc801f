"""Clause extraction and the element join separator."""

from typing import List

from qavo_vodoziv._core.chunker.id_regulation._core import extract_clauses as _extract_clauses
from qavo_vodoziv.chunker.id_regulation.models import ClauseData

ELEMENT_JOIN_SEPARATOR = "\n\n"


def extract_clauses(article_text: str) -> List[ClauseData]:
    return [ClauseData(number, text) for number, text in _extract_clauses(article_text)]


__all__ = ["ELEMENT_JOIN_SEPARATOR", "extract_clauses"]
