"""The per-element classifiers of the regulation taggers: chapters, parts, paragraphs and
articles with the amendment items of an amending article and the elucidation; points, decision
clauses and instructions; and the structural metadata of a chapter-and-article element.

Each classifier reads one element's stripped text, changes the tagging records it is given
(the dataclasses of ``states``) in place and answers the element's ``RegulationStructure`` tag
(with the enactment-tail flag where it decides one)."""

from qavo_vodoziv._core.parser.id_regulation import element_classifier as _core

classify_element = _core.classify_element
_classify_hierarchy_header = _core._classify_hierarchy_header
_collect_section_title = _core._collect_section_title
_classify_article_header = _core._classify_article_header
_classify_numeric_article_header = _core._classify_numeric_article_header
_handle_amendment_item = _core._handle_amendment_item
_classify_explanation_element = _core._classify_explanation_element
_classify_amendment_explanation_element = _core._classify_amendment_explanation_element
_classify_bare_explanation_angka = _core._classify_bare_explanation_angka
_classify_roman_article_in_explanation = _core._classify_roman_article_in_explanation
_explanation_body_or_section = _core._explanation_body_or_section
_is_nested_number_in_resolved_target = _core._is_nested_number_in_resolved_target
_continues_nested_angka_run = _core._continues_nested_angka_run
build_structural_tags = _core.build_structural_tags
classify_official_memorandum_element = _core.classify_official_memorandum_element
classify_decision_element = _core.classify_decision_element
classify_instruction_element = _core.classify_instruction_element

__all__ = [
    "classify_element",
    "build_structural_tags",
    "classify_official_memorandum_element",
    "classify_decision_element",
    "classify_instruction_element",
]
