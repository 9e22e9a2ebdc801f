"""The regulation vocabulary and utilities, the metadata record and its extraction, the tagging
states, taggers, classifiers and helpers of the regulation parser, and the regulation chunker
with its groupers, records and extractors."""

UTILS = "qavo_vodoziv.utils.id_regulation_utils"
MODELS = "qavo_vodoziv.parser.id_regulation.models"
STATES = "qavo_vodoziv.parser.id_regulation.states"
PUTILS = "qavo_vodoziv.parser.id_regulation.parser_utils"
TAGGER = "qavo_vodoziv.parser.id_regulation.document_tagger"
CLASSIFIER = "qavo_vodoziv.parser.id_regulation.element_classifier"
CHUNK_MODELS = "qavo_vodoziv.chunker.id_regulation.models"
GROUPER = "qavo_vodoziv.chunker.id_regulation.grouper."

ROWS = [
    # The vocabulary.
    *[("qavo_vodoziv.utils.id_regulation_constants", name, None) for name in (
        "RegulationStructure", "RegulationParserMetadataKey", "AmendmentOperation", "AmendmentGroupLevel",
        "CitationType", "VersionType", "NodeLabel", "RelationType")],
    ("qavo_vodoziv.utils.id_regulation_constants", "RegulationParserMetadataKey.structural_keys", "()"),
    (UTILS, "is_known_regulation_structure", "(regulation_structure)"),
    (UTILS, "match_article_structural_trailing_re", "(text)"),
    (UTILS, "match_ordinal_header_re", "(pattern, group_name, text)"),
    (UTILS, "parse_indonesian_part_number", "(text)"),
    (UTILS, "parse_roman_numeral", "(text)"),
    (UTILS, "is_meaningful_title", "(text)"),
    (UTILS, "resolve_inline_title", "(inline)"),
    ("qavo_vodoziv.utils.id_regulation_legacy_metadata", "read_amends_regulations",
     "(metadata, current_key, legacy_key)"),
    # The metadata record and its extraction.
    (MODELS, "LegislationType", None),
    (MODELS, "RAZovivadidaVadaduMetadata",
     "(title='', regulation_number=UNKNOWN_REGULATION_NUMBER, year=0, is_amendment=False, "
     "legislation_type=LegislationType.UNKNOWN, legislation_sub_type=None, about='', date=None, enacted_on=None, "
     "effective_date=None, amends_regulations=<factory>, revokes_regulations=<factory>, legal_bases=<factory>, "
     "regulation_id=None, version_tag=None)"),
    (MODELS, "RAZovivadidaVadaduMetadata.from_element_metadata", "(meta)"),
    (MODELS, "port_legacy_legislation_type", "(legislation_type, legislation_sub_type)"),
    (MODELS, "port_legacy_regulation_id", "(regulation_id)"),
    ("qavo_vodoziv.parser.id_regulation.metadata_extractor", "extract_regulation_metadata", "(full_text, pdf_path)"),
    # The parser stage, its states and its walks.
    ("qavo_vodoziv.parser.id_regulation.id_regulation_parser", "RAZovivadidaVadadu", "()"),
    ("qavo_vodoziv.parser.id_regulation.id_regulation_parser", "RAZovivadidaVadadu.parse",
     "(self, loaded_elements, **kwargs)"),
    *[(STATES, name, None) for name in ("HierarchyContext", "AmendmentState", "ExplanationState", "PointState",
                                        "DecisionState", "InstructionState", "AnnexState")],
    (STATES, "is_collecting_title", "(hier)"),
    (STATES, "stop_title_collection", "(hier)"),
    (STATES, "reset_paragraph", "(hier)"),
    (STATES, "reset_subparagraph", "(hier)"),
    (STATES, "clear_amendment_item_context", "(amendment_state)"),
    (STATES, "start_nested_angka", "(explanation, item_number)"),
    (STATES, "record_nested_angka", "(explanation, item_number)"),
    (STATES, "clear_nested_angka", "(explanation)"),
    (TAGGER, "tag_by_legislation_type", "(elements, regulation_metadata)"),
    (TAGGER, "tag_elements", "(elements, regulation_metadata)"),
    (TAGGER, "is_regulation_article_header", "(text)"),
    (TAGGER, "tag_official_memorandum_elements", "(elements, regulation_metadata, opens_at=None)"),
    (TAGGER, "tag_decision_elements", "(elements, regulation_metadata, opens_at=None)"),
    (TAGGER, "tag_instruction_elements", "(elements, regulation_metadata, opens_at=None)"),
    (TAGGER, "retag_without_declaration", "(elements, regulation_metadata, tagged)"),
    (CLASSIFIER, "classify_element",
     "(text, hierarchy, amendment_state, is_amendment, explanation, reached_enactment_tail, annex, following_texts=())"),
    (CLASSIFIER, "build_structural_tags", "(reg_structure, hier, amend, expl, is_amendment, annex)"),
    (CLASSIFIER, "classify_official_memorandum_element", "(text, point, reached_enactment_tail, annex)"),
    (CLASSIFIER, "classify_decision_element", "(text, decision, reached_enactment_tail, annex)"),
    (CLASSIFIER, "classify_instruction_element", "(text, instruction, reached_enactment_tail, annex)"),
    (PUTILS, "presplit_at_article_boundaries", "(elements)"),
    (PUTILS, "presplit_at_annex_headings", "(elements)"),
    (PUTILS, "has_structure", "(elements, structure)"),
    (PUTILS, "is_page_boilerplate", "(text)"),
    (PUTILS, "iter_content_elements", "(elements, result, document_metadata)"),
    (PUTILS, "collect_content_texts", "(elements)"),
    (PUTILS, "build_document_metadata", "(regulation_metadata)"),
    (PUTILS, "is_enactment_tail_start", "(text)"),
    (PUTILS, "num_to_str", "(value)"),
    (PUTILS, "count_structural_anchors", "(elements)"),
    (PUTILS, "is_page_foot_catchword", "(match)"),
    (PUTILS, "match_amendment_group_header", "(text)"),
    (PUTILS, "resolve_amendment_operation", "(directive_text, verb_match=None)"),
    (PUTILS, "extract_amendment_target", "(directive_text, operation, verb_match)"),
    (PUTILS, "extract_amendment_group_subject", "(directive_text)"),
    (PUTILS, "AmendmentGroupTarget", None),
    (PUTILS, "is_tetap_only", "(text)"),
    (PUTILS, "match_explanation_article", "(text)"),
    (PUTILS, "is_amendment_explanation_item_boundary", "(text)"),
    (PUTILS, "is_explanation_angka_catchword", "(item_number, following_texts)"),
    (PUTILS, "presplit_official_memorandum_inline_sub_points", "(elements)"),
    (PUTILS, "read_point_marker", "(text)"),
    (PUTILS, "read_ordinal_marker", "(text)"),
    (PUTILS, "find_longest_marker_run", "(texts, read_marker)"),
    (PUTILS, "match_annex_heading", "(text, allow_loose=False)"),
    (PUTILS, "has_later_body_header", "(following_texts, is_body_header)"),
    (PUTILS, "should_allow_loose_annex_heading", "(annex_reached, past_body, following_texts, is_body_header)"),
    # The chunker, its records, groupers and extractors.
    (CHUNK_MODELS, "ClauseData", "(clause_number, text)"),
    (CHUNK_MODELS, "CitationData", "(citation_type, raw, article, clause, source_clause=None)"),
    (CHUNK_MODELS, "ChunkArticleMetadata",
     "(chapter_number, chapter_title, part_number, part_title, paragraph_number, paragraph_title, "
     "subparagraph_number, subparagraph_title, article_number, page, clauses, section_type, amendment_item_number=None, "
     "operation=None, target_article_number=None, amendment_group_level=None, amendment_group_number=None, "
     "amendment_group_title=None, amendment_group_parent_chapter_number=None, amendment_group_parent_part_number=None, "
     "amendment_group_parent_paragraph_number=None, annex_number=None, citations=<factory>, position=<factory>)"),
    (CHUNK_MODELS, "RegulationChunk", "(text, regulation_metadata, metadata, sub_chunk_index=None)"),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker",
     "(max_chunk_chars=DEFAULT_MAX_CHUNK_CHARS)"),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker.chunk",
     "(self, elements, **kwargs)"),
    (GROUPER + "utils", "ArticleGroup",
     "(article_number, chapter_number, chapter_title, part_number, part_title, paragraph_number, paragraph_title, "
     "subparagraph_number, subparagraph_title, elements, amendment_extras=None, section_type=None, annex_number=None)"),
    (GROUPER + "utils", "join_text", "(elements)"),
    (GROUPER + "utils", "page_of", "(elements)"),
    (GROUPER + "utils", "positions_of", "(elements)"),
    (GROUPER + "utils", "detect_article_section_type", "(article_text)"),
    (GROUPER + "utils", "extract_clauses", "(article_text)"),
    (GROUPER + "standard_grouper", "group_by_article", "(parsed_elements)"),
    (GROUPER + "amendment_grouper", "group_by_article_amendment", "(parsed_elements)"),
    (GROUPER + "explanation_grouper", "group_explanation", "(parsed_elements, is_amendment=False)"),
    (GROUPER + "annex_grouper", "group_annex", "(parsed_elements)"),
    ("qavo_vodoziv.chunker.id_regulation.citation_extractor", "extract_citations", "(text, clauses)"),
]
