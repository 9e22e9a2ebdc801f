"""The mutable records of one regulation tagging walk and the transitions they share."""

from dataclasses import dataclass, field

from qavo_vodoziv.utils.id_regulation_constants import AmendmentGroupLevel, AmendmentOperation
from qavo_vodoziv._keywords import nearest_keywords


@nearest_keywords
@dataclass
class HierarchyContext:
    """Position in the document's own hierarchy (BAB, Bagian, Paragraf, Subparagraf, Pasal)."""

    chapter_number: str | None = None
    chapter_title: str | None = None
    chapter_title_parts: list[str] = field(default_factory=list)
    part_number: str | None = None
    part_title: str | None = None
    part_title_parts: list[str] = field(default_factory=list)
    paragraph_number: str | None = None
    paragraph_title: str | None = None
    paragraph_title_parts: list[str] = field(default_factory=list)
    subparagraph_number: str | None = None
    subparagraph_title: str | None = None
    subparagraph_title_parts: list[str] = field(default_factory=list)
    article_number: str | None = None
    collecting_chapter_title: bool = False
    collecting_part_title: bool = False
    collecting_paragraph_title: bool = False
    collecting_subparagraph_title: bool = False
    reached_first_article: bool = False


@nearest_keywords
@dataclass
class AmendmentState:
    """The amending article (Pasal I) of an amending regulation and its numbered items."""

    in_article_i: bool = False
    reached_first_roman: bool = False
    amendment_item_number: int | None = None
    amendment_operation: AmendmentOperation | None = None
    amendment_target: str | None = None
    skipping_tetap: bool = False
    group_level: AmendmentGroupLevel | None = None
    group_number: str | None = None
    group_title: str | None = None
    group_parent_chapter_number: str | None = None
    group_parent_part_number: str | None = None
    group_parent_paragraph_number: str | None = None
    group_title_parts: list[str] = field(default_factory=list)
    collecting_group_title: bool = False


@nearest_keywords
@dataclass
class ExplanationState:
    """The elucidation (PENJELASAN) of a regulation."""

    reached_explanation: bool = False
    in_pasal_demi_pasal: bool = False
    article_number: str | None = None
    amendment_roman: str | None = None
    amendment_item_number: int | None = None
    amendment_target: str | None = None
    amendment_item_inline_body: bool = False
    in_nested_angka: bool = False
    nested_angka_seen: set[int] = field(default_factory=set)


@nearest_keywords
@dataclass
class PointState:
    """The top-level points of a circular."""

    seen_title: bool = False
    point_number: str | None = None
    # The roman section ("II") of a circular divided into sections, whose points then read "II.3".
    section: str | None = None


@nearest_keywords
@dataclass
class DecisionState:
    """The clause list of a decision."""

    seen_declaration: bool = False
    clause_number: str | None = None


@nearest_keywords
@dataclass
class InstructionState:
    """The instruction list of a presidential instruction."""

    seen_declaration: bool = False
    instruction_number: str | None = None


@nearest_keywords
@dataclass
class AnnexState:
    """The annex sections: once reached, the rest of the document is annex."""

    reached: bool = False
    is_header: bool = False
    number: str | None = None


def stop_title_collection(hier):
    """Ends every title collection; gathered lines stay."""
    hier.collecting_chapter_title = False
    hier.collecting_part_title = False
    hier.collecting_paragraph_title = False
    hier.collecting_subparagraph_title = False


def is_collecting_title(hier):
    """True while a title of any level is being gathered."""
    return (
        hier.collecting_chapter_title
        or hier.collecting_part_title
        or hier.collecting_paragraph_title
        or hier.collecting_subparagraph_title
    )


def reset_subparagraph(hier):
    """Clears the subparagraph number, title and gathered lines."""
    hier.subparagraph_number = None
    hier.subparagraph_title = None
    hier.subparagraph_title_parts = []


def reset_paragraph(hier):
    """Clears the paragraph and subparagraph numbers, titles and gathered lines."""
    hier.paragraph_number = None
    hier.paragraph_title = None
    hier.paragraph_title_parts = []
    reset_subparagraph(hier)


def clear_amendment_item_context(amendment_state):
    """Clears the operation, target and targeted group of the current item."""
    amendment_state.amendment_operation = None
    amendment_state.amendment_target = None
    amendment_state.group_level = None
    amendment_state.group_number = None
    amendment_state.group_title = None
    amendment_state.group_parent_chapter_number = None
    amendment_state.group_parent_part_number = None
    amendment_state.group_parent_paragraph_number = None
    amendment_state.group_title_parts = []
    amendment_state.collecting_group_title = False


def start_nested_angka(explanation, item_number):
    """Starts a nested Angka run holding ``item_number`` alone."""
    explanation.in_nested_angka = True
    explanation.nested_angka_seen = {item_number}


def record_nested_angka(explanation, item_number):
    """Adds ``item_number`` to the current nested run."""
    explanation.nested_angka_seen.add(item_number)


def clear_nested_angka(explanation):
    """Ends the nested run."""
    explanation.in_nested_angka = False
    explanation.nested_angka_seen.clear()
