"""Stateless helpers of the regulation tagger: pre-splitting, page furniture, content texts,
structural anchors and list markers."""

from typing import NamedTuple

from qavo_vodoziv._core.parser.id_regulation import parser_utils as _core
from qavo_vodoziv.utils.id_regulation_constants import AmendmentGroupLevel

presplit_at_article_boundaries = _core.presplit_at_article_boundaries
presplit_at_annex_headings = _core.presplit_at_annex_headings
presplit_official_memorandum_inline_sub_points = _core.presplit_official_memorandum_inline_sub_points
is_page_boilerplate = _core.is_page_boilerplate
is_enactment_tail_start = _core.is_enactment_tail_start
num_to_str = _core.num_to_str
collect_content_texts = _core.collect_content_texts
count_structural_anchors = _core.count_structural_anchors
read_point_marker = _core.read_point_marker
read_ordinal_marker = _core.read_ordinal_marker
is_tetap_only = _core.is_tetap_only


class AmendmentGroupTarget(NamedTuple):
    """The group a directive names as its subject, with the groups that enclose it."""

    level: AmendmentGroupLevel
    number: str
    parent_chapter_number: str | None
    parent_part_number: str | None
    parent_paragraph_number: str | None


def extract_amendment_group_subject(directive_text: str) -> AmendmentGroupTarget | None:
    """The group a directive targets ("Judul Bagian Kesatu ... dalam BAB IV ..."), or None."""
    found = _core._extract_amendment_group_subject(directive_text)
    if found is None:
        return None
    level, *rest = found
    return AmendmentGroupTarget(AmendmentGroupLevel(level), *rest)

__all__ = [
    "presplit_at_article_boundaries",
    "presplit_at_annex_headings",
    "presplit_official_memorandum_inline_sub_points",
    "is_page_boilerplate",
    "is_enactment_tail_start",
    "num_to_str",
    "collect_content_texts",
    "count_structural_anchors",
    "read_point_marker",
    "read_ordinal_marker",
    "is_tetap_only",
    "AmendmentGroupTarget",
    "extract_amendment_group_subject",
]
