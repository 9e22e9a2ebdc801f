"""Stateless helpers of the regulation tagger: pre-splitting, page furniture, content texts,
structural anchors, list markers and the shape of a numbered list, annex headings, and the
readers of amendment items and elucidation headers."""

from types import MappingProxyType
from typing import NamedTuple

from qavo_vodoziv._core.parser.id_regulation import parser_utils as _core
from qavo_vodoziv.parser.id_regulation.models import LegislationType
from qavo_vodoziv.utils.id_regulation_constants import AmendmentGroupLevel, AmendmentOperation

#: The marker kind a legislation type's items open with, where a list is found without its
#: declaration (KEP and INPRES ordinal words, SE digit points); a type without an entry prefers
#: neither. Read-only: it is the table the tagger reads.
PREFERRED_MARKER_KIND = MappingProxyType({LegislationType(code): kind for code, kind in _core._PREFERRED_MARKER_KIND})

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
has_structure = _core.has_structure
match_explanation_article = _core.match_explanation_article
find_longest_marker_run = _core.find_longest_marker_run
match_annex_heading = _core.match_annex_heading
iter_content_elements = _core.iter_content_elements
build_document_metadata = _core.build_document_metadata
is_page_foot_catchword = _core.is_page_foot_catchword
extract_amendment_target = _core.extract_amendment_target
is_amendment_explanation_item_boundary = _core.is_amendment_explanation_item_boundary
is_explanation_angka_catchword = _core.is_explanation_angka_catchword
has_later_body_header = _core.has_later_body_header
should_allow_loose_annex_heading = _core.should_allow_loose_annex_heading


def match_amendment_group_header(text: str) -> tuple[AmendmentGroupLevel, str | None, str | None] | None:
    """The (level, number, title) of a chapter, part, paragraph or subparagraph header quoted in an
    amending article, or None."""
    found = _core._match_amendment_group_header(text)
    if found is None:
        return None
    level, number, title = found
    return AmendmentGroupLevel(level), number, title


def resolve_amendment_operation(directive_text: str, verb_match=None) -> AmendmentOperation | None:
    """The operation of a directive (a change of a clause, letter or number is an update), from its
    first operation verb: `verb_match`'s first group, or the verb searched here when it is None."""
    found = _core._resolve_amendment_operation(directive_text, verb_match)
    return None if found is None else AmendmentOperation(found)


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
    "PREFERRED_MARKER_KIND",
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
    "has_structure",
    "match_amendment_group_header",
    "resolve_amendment_operation",
    "match_explanation_article",
    "find_longest_marker_run",
    "match_annex_heading",
    "AmendmentGroupTarget",
    "extract_amendment_group_subject",
    "iter_content_elements",
    "build_document_metadata",
    "is_page_foot_catchword",
    "extract_amendment_target",
    "is_amendment_explanation_item_boundary",
    "is_explanation_angka_catchword",
    "has_later_body_header",
    "should_allow_loose_annex_heading",
]
