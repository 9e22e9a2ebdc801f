"""Stateless helpers of the regulation tagger: pre-splitting, page furniture, content texts,
structural anchors and list markers."""

from qavo_vodoziv._core.parser.id_regulation import parser_utils as _core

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
]
