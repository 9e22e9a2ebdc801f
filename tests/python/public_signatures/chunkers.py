"""The structured-element chunker, its enrichers, the table chunker and the table caption parser."""

STRUCTURED = "qavo_vodoziv.chunker.structured_element.structured_element_chunker"
ENRICHER = "qavo_vodoziv.chunker.structured_element.chunk_enricher"
TABLE = "qavo_vodoziv.chunker.table.table_chunker"
CAPTION = "qavo_vodoziv.parser.table.table_caption_parser"

ROWS = [
    (STRUCTURED, "StructuredElementChunker",
     "(text_splitter=default_text_splitter, table_chunker=default_table_chunker, "
     "is_parent_structure_info_included=True, enable_smart_bypass=False, small_document_threshold_chars=5000, "
     "medium_document_threshold_chars=25000)"),
    (STRUCTURED, "StructuredElementChunker.chunk", "(self, elements, **kwargs)"),
    (STRUCTURED, "default_text_splitter", "()"),
    (ENRICHER, "enrich_chunk", "(chunk, elements)"),
    (ENRICHER, "enrich_pdf_chunk", "(chunk, elements)"),
    (ENRICHER, "enrich_audio_chunk", "(chunk, elements)"),
    (TABLE, "TableChunker", "(chunk_size=4000, chunk_overlap=0, table_format=MARKDOWN)"),
    (TABLE, "TableChunker.chunk", "(self, elements, **kwargs)"),
    (CAPTION, "TableCaptionParser", "()"),
    (CAPTION, "TableCaptionParser.parse", "(self, loaded_elements, **kwargs)"),
    (CAPTION, "curry_upper_caption_extractor", "(remove_caption_from_element)"),
    (CAPTION, "curry_lower_caption_extractor", "(remove_caption_from_element)"),
]
