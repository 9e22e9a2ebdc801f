"""The elucidation grouper: one group per elucidated article or amendment item, after the general
elucidation."""

from typing import Any, Dict, List

from qavo_vodoziv._core.chunker.id_regulation.grouper import _core as _grouper
from qavo_vodoziv.chunker.id_regulation.grouper.utils import ArticleGroup, _rebuild


def group_explanation(parsed_elements: List[Dict[str, Any]], is_amendment: bool = False) -> List[ArticleGroup]:
    return _rebuild(_grouper.group_explanation(parsed_elements, is_amendment), parsed_elements)


__all__ = ["group_explanation"]
