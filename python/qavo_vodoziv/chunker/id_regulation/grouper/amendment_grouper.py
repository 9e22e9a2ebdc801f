"""The regulation grouper `group_by_article_amendment`: tagged element maps into article groups."""

from typing import Any, Dict, List

from qavo_vodoziv._core.chunker.id_regulation.grouper import _core as _grouper
from qavo_vodoziv.chunker.id_regulation.grouper.utils import ArticleGroup, _rebuild


def group_by_article_amendment(parsed_elements: List[Dict[str, Any]]) -> List[ArticleGroup]:
    return _rebuild(_grouper.group_by_article_amendment(parsed_elements), parsed_elements)


__all__ = ["group_by_article_amendment"]
