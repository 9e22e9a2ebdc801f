"""The regulation taggers: the chapter-and-article walk, the point, decision-clause and
instruction walks, the dispatch by legislation type and the numbered-list recovery. Each takes
the element maps and the document's ``RAZovivadidaVadaduMetadata`` and returns new maps."""

from qavo_vodoziv._core.parser.id_regulation import document_tagger as _core

tag_by_legislation_type = _core.tag_by_legislation_type
tag_elements = _core.tag_elements
tag_official_memorandum_elements = _core.tag_official_memorandum_elements
tag_decision_elements = _core.tag_decision_elements
tag_instruction_elements = _core.tag_instruction_elements
retag_without_declaration = _core.retag_without_declaration
is_regulation_article_header = _core.is_regulation_article_header

__all__ = [
    "tag_by_legislation_type",
    "tag_elements",
    "tag_official_memorandum_elements",
    "tag_decision_elements",
    "tag_instruction_elements",
    "retag_without_declaration",
    "is_regulation_article_header",
]
