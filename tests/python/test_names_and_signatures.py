"""Every public and every overridable name at its module path, with the parameter names and
defaults callers use, checked from one table."""
import ast
import importlib
import inspect
import re
import subprocess
import sys

import pytest

# The keywords every PDF load reads: the bounds of one document.
PDF_LIMITS = ("max_pages=100000, max_draw_operations=1000000, max_glyphs=2000000, max_pixels=178956970, "
              "max_layout_comparisons=200000000, **kwargs")
# What a table loader hands on to the coordinate merge.
MERGE = "is_object_inside_box_threshold=1, merge_element_with_duplicates=None"

# (module path, name, parameters as a caller writes them: "name" or "name=default", "**kwargs";
# a stage operation names the keywords it reads, after its positional parameters).
NAMES = [
    ("qavo_vodoziv.model.element", "Element.__init__", "text, structure='uncategorized', metadata, **kwargs"),
    ("qavo_vodoziv.model.element", "Element.to_list_dict", "elements"),
    ("qavo_vodoziv.model.element", "Element.from_dict", "element"),
    ("qavo_vodoziv.model.element", "Element.from_list_dict", "elements"),
    ("qavo_vodoziv.model.element", "Element.to_chunk", ""),
    ("qavo_vodoziv.model.element", "Element.from_chunk", "chunk"),
    ("qavo_vodoziv.model.element", "Element.to_list_chunk", "elements"),
    ("qavo_vodoziv.model.element", "Element.from_list_chunk", "chunks"),
    ("qavo_vodoziv.model.element", "Element.model_dump", ""),
    ("qavo_vodoziv.model.element", "Element.model_copy", "update=None, deep=False"),
    ("qavo_vodoziv.model.element_metadata", "ElementMetadata.model_dump", ""),
    ("qavo_vodoziv.model.element_metadata", "ElementMetadata.model_copy", "update=None, deep=False"),
    ("qavo_vodoziv.loader.base_loader", "BaseLoader.load", "source, loaded_elements=None, **kwargs"),
    ("qavo_vodoziv.parser.base_parser", "BaseParser.parse", "loaded_elements, **kwargs"),
    ("qavo_vodoziv.chunker.base_chunker", "BaseChunker.chunk", "elements, **kwargs"),
    ("qavo_vodoziv.loader.loader_utils", "validate_file_extension", "expected_extensions, loader_name"),
    ("qavo_vodoziv.loader.loader_utils", "create_base_element_metadata", "source, source_type"),
    ("qavo_vodoziv.loader.loader_utils", "trim_table_empty_cells", "table"),
    ("qavo_vodoziv.loader.pipeline_loader", "PipelineLoader.__init__", "cache_data_store=None"),
    ("qavo_vodoziv.loader.pipeline_loader", "PipelineLoader.add_loader", "loader"),
    ("qavo_vodoziv.loader.pipeline_loader", "PipelineLoader.load", "source, ttl=None, **kwargs"),
    ("qavo_vodoziv.parser.pipeline_parser", "PipelineParser.add_parser", "parser"),
    ("qavo_vodoziv.parser.pipeline_parser", "PipelineParser.parse", "elements, **kwargs"),
    ("qavo_vodoziv.parser.media_filter_parser", "MediaFilterParser.__init__", "filtered_mime_types, filtered_extensions"),
    ("qavo_vodoziv.parser.media_filter_parser", "MediaFilterParser._filter_media", "media_list, source"),
    ("qavo_vodoziv.parser.media_filter_parser", "MediaFilterParser._should_filter_media",
     "src, media_content_type, media_id"),
    ("qavo_vodoziv.parser.media_filter_parser", "MediaFilterParser._file_extension_in_url", "url"),
    ("qavo_vodoziv.parser.media_filter_parser", "MediaFilterParser._matches_mime_type", "mime_string"),
    ("qavo_vodoziv.parser.media_filter_parser", "MediaFilterParser._matches_extension", "path"),
    ("qavo_vodoziv.parser.media_filter_parser", "MediaFilterParser._remove_media_references",
     "text, filtered_media_ids"),
    ("qavo_vodoziv.utils.image_utils", "prepare_image_bytes_for_pil", "image_bytes"),
    ("qavo_vodoziv.utils.file_utils", "save_to_json", "elements, folder_path, file_name"),
    ("qavo_vodoziv.utils.file_utils", "save_file", "content, filename"),
    ("qavo_vodoziv.chunker.utils", "create_base_chunk_metadata", "metadata"),
    ("qavo_vodoziv.loader.pdf.pdf_loader_utils", "merge_loaded_elements_by_coordinates",
     "loaded_elements, existing_loaded_elements, **kwargs"),
    ("qavo_vodoziv.loader.pdf.pymupdf_loader", "PyMuPDFLoader.__init__", "fallback_to_image=True, page_dpi=150, keep_line_starts=False"),
    ("qavo_vodoziv.loader.pdf.pymupdf_loader", "PyMuPDFLoader.load",
     "source, loaded_elements=None, original_source=None, sort_elements=None, hyperlink_as_markdown=True, "
     + PDF_LIMITS),
    ("qavo_vodoziv.loader.pdf.pymupdf_loader", "PyMuPDFLoader._extract_elements_from_page",
     "page, page_idx, element_metadata, **kwargs"),
    ("qavo_vodoziv.loader.pdf.pymupdf_loader", "PyMuPDFLoader._extract_text_element",
     "text_instance, page_idx, element_metadata, page_layout_width, page_layout_height, links, **kwargs"),
    ("qavo_vodoziv.loader.pdf.pymupdf_loader", "PyMuPDFLoader._update_font_size_frequency",
     "font_style_frequency, span"),
    ("qavo_vodoziv.loader.pdf.pymupdf_span_loader", "PyMuPDFSpanLoader.__init__", "fallback_to_image=True, page_dpi=150"),
    ("qavo_vodoziv.loader.pdf.pymupdf_span_loader", "PyMuPDFSpanLoader._extract_text_elements_per_span",
     "text_instance, page_number, element_metadata, page_layout_width, page_layout_height, links, **kwargs"),
    ("qavo_vodoziv.loader.pdf.pymupdf_span_loader", "PyMuPDFSpanLoader._extract_elememts_from_page",
     "page, page_idx, element_metadata, **kwargs"),
    ("qavo_vodoziv.loader.pdf.pymupdf_utils", "convert_page_to_image_base64", "page, dpi=150"),
    ("qavo_vodoziv.loader.pdf.pymupdf_utils", "create_page_element",
     "page_image_base64, page_number, page, base_element_metadata, structure='image'"),
    ("qavo_vodoziv.loader.pdf.pymupdf_utils", "extract_image_element",
     "image_instance, page_idx, element_metadata, page_layout_width, page_layout_height"),
    ("qavo_vodoziv.loader.pdf.pymupdf_utils", "fix_image_with_transform", "image_bytes, transform"),
    ("qavo_vodoziv.loader.pdf.pymupdf_utils", "find_related_link", "text_rect, links"),
    ("qavo_vodoziv.loader.pdf.pdf_page_loader", "PDFPageLoader.__init__", "dpi=150"),
    ("qavo_vodoziv.loader.pdf.pdf_page_loader", "PDFPageLoader.load",
     "source, loaded_elements=None, original_source=None, " + PDF_LIMITS),
    ("qavo_vodoziv.loader.pdf.pdf_miner_loader", "PDFMinerLoader.load",
     "source, loaded_elements=None, original_source=None, " + PDF_LIMITS),
    ("qavo_vodoziv.loader.pdf.pdf_plumber_loader", "PDFPlumberLoader.load",
     "source, loaded_elements=None, original_source=None, " + MERGE + ", " + PDF_LIMITS),
    ("qavo_vodoziv.loader.pdf.tabula_loader", "TabulaLoader.load",
     "source, loaded_elements=None, original_source=None, " + MERGE + ", " + PDF_LIMITS),
    ("qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader", "TextInjectPDFPlumberLoader._get_paragraph_font_size",
     "elements"),
    ("qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader", "TextInjectPDFPlumberLoader._filter_outlier_elements",
     "elements, font_size_threshold"),
    ("qavo_vodoziv.loader.pdf.tabula_loader", "TabulaLoader._dict_to_table", "table"),
    ("qavo_vodoziv.loader.pdf.tabula_loader", "TabulaLoader._extract_table_elements",
     "json_tables, element_metadata, page_number"),
    ("qavo_vodoziv.loader.pdf.pdf_page_loader", "PDFPageLoader._combine_page_and_component_elements",
     "page_elements, component_elements"),
    ("qavo_vodoziv.loader.pdf.pdf_page_loader", "PDFPageLoader._deduplicate_media", "media_list"),
    ("qavo_vodoziv.indexer.utils", "_get_signature_and_valid_params", "target"),
    ("qavo_vodoziv.indexer.utils", "_get_required_params", "signature, valid_params"),
    ("qavo_vodoziv.indexer.utils", "filter_kwargs_by_signature", "target, kwargs"),
    ("qavo_vodoziv.indexer.utils", "dict_to_hashable", "dict_obj"),
    ("qavo_vodoziv.indexer.utils", "hashable_to_dict", "hashable"),
    ("qavo_vodoziv.indexer.vector.utils", "create_datastore_instance", "em_invoker, db_config, data_store_class"),
    ("qavo_vodoziv.indexer.vector.utils", "redact_em_invoker_kwargs", "em_invoker_kwargs"),
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "VectorDBIndexer.__init__",
     "data_store_map=None, cache_size=128, retryable_exceptions=None"),
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "VectorDBIndexer._build_write_payload", "chunks, vector_capability"),
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "VectorDBIndexer._embed_inputs", "vector_capability, inputs"),
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "VectorDBIndexer._create_datastore_instance_cached",
     "em_invoker_kwargs_hashable, db_config_hashable, db_engine"),
    ("qavo_vodoziv.indexer.fulltext.fulltext_db_indexer", "FulltextDBIndexer._create_datastore_instance_cached",
     "db_config_hashable, db_engine"),
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "VectorDBIndexer.get_file_chunks",
     "file_id, page=0, size=20, em_invoker_kwargs, db_engine, db_config, **kwargs"),
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "ESNotFoundError", None),
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "OSNotFoundError", None),
    ("qavo_vodoziv.indexer.fulltext.fulltext_db_indexer", "FulltextDBIndexer._validate_index_params",
     "batch_size, max_retries"),
    ("qavo_vodoziv.indexer.fulltext.fulltext_db_indexer", "FulltextDBIndexer._validate_chunk_metadata", "element"),
    ("qavo_vodoziv.indexer.fulltext.fulltext_db_indexer", "FulltextDBIndexer._split_into_batches",
     "full_list, batch_size"),
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "VectorDBIndexer._validate_index_params",
     "batch_size, max_retries"),
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "VectorDBIndexer._split_into_batches", "full_list, batch_size"),
    ("qavo_vodoziv.indexer.fulltext.fulltext_db_indexer", "FulltextDBIndexer.__init__",
     "data_store_map=None, cache_size=128, retryable_exceptions=None"),
    ("qavo_vodoziv.indexer.fulltext.fulltext_db_indexer", "ESNotFoundError", None),
    ("qavo_vodoziv.indexer.fulltext.fulltext_db_indexer", "OSNotFoundError", None),
    ("qavo_vodoziv.loader.docx.docx2python_loader", "DOCX2PythonLoader.__init__",
     "duplicate_merged_cells=True, max_image_bytes=536870912, max_table_cells=2000000"),
    ("qavo_vodoziv.loader.docx.python_docx_table_loader", "PythonDOCXTableLoader._filter_table_elements", "elements"),
    ("qavo_vodoziv.loader.docx.python_docx_table_loader", "PythonDOCXTableLoader._get_table_content_count",
     "raw_table"),
    ("qavo_vodoziv.loader.docx.python_docx_table_loader", "PythonDOCXTableLoader._is_table_match",
     "table, merged_table"),
    ("qavo_vodoziv.loader.docx.python_docx_table_loader", "PythonDOCXTableLoader._find_matching_merged_table",
     "table, merged_table"),
    ("qavo_vodoziv.loader.pptx.python_pptx_loader", "PythonPPTXLoader.__init__",
     "include_hidden_slides=False, max_image_bytes=536870912"),
    ("qavo_vodoziv.loader.csv.pandas_loader", "PandasLoader._detect_separator", "source, encoding='utf-8'"),
    ("qavo_vodoziv.loader.csv.pandas_loader", "PandasLoader.__init__", "max_columns=16384, max_cells=20000000"),
    ("qavo_vodoziv.loader.txt.txt_loader", "TXTLoader.is_text_file", "source"),
    ("qavo_vodoziv.loader.json.json_elements_loader", "JSONElementsLoader._update_elements_file_id",
     "elements, new_file_id"),
    ("qavo_vodoziv.loader.json.brasko_json_loader", "BraskoJSONLoader._resolve_columns", "rows, schema"),
    ("qavo_vodoziv.loader.json.brasko_json_loader", "BraskoJSONLoader._normalize_value", "value"),
    ("qavo_vodoziv.loader.json.brasko_scrape_json_loader", "BraskoScrapeJSONLoader._resolve_columns", "rows, schema"),
    ("qavo_vodoziv.loader.json.brasko_scrape_json_loader", "BraskoScrapeJSONLoader._normalize_value", "value"),
    ("qavo_vodoziv.loader.json.keldo_json_loader", "KeldoJSONLoader._build_table_element",
     "json_data, base_metadata_dict"),
    ("qavo_vodoziv.loader.json.keldo_json_loader", "KeldoJSONLoader._normalize_value", "value"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._define_structure_based_on_metadatas",
     "elements, header_footer_tolerance"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._set_null_style_elements_as_paragraph", "elements"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._get_font_style_frequency", "loaded_elements"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._is_element_footnote_candidate",
     "element, paragraph_font_style"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._define_element_structure_for_footnote",
     "elements, paragraph_font_style"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._define_structure_based_on_metadata_role", "elements"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._define_structure_based_on_metadata_class_name", "elements"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._define_font_style_structure_category",
     "elements, paragraph_font_style"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._get_y_coordinate_page_frequency", "elements"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._get_frequency_with_tolerance",
     "element_y_coordinate_frequency, header_footer_tolerance"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._define_element_structure_for_header_footer",
     "elements, element_y_coordinate_frequency, header_footer_tolerance"),
    ("qavo_vodoziv.parser.document.pdf_parser", "PDFParser._is_element_footnote",
     "footnote_candidates, uncategorized_elements"),
    ("qavo_vodoziv.parser.document.xlsx_parser", "XLSXParser._remove_empty_outer_cells", "raw_table"),
    ("qavo_vodoziv.parser.document.docx_parser", "DOCXParser._remove_empty_elements", "elements"),
    ("qavo_vodoziv.parser.document.pptx_parser", "PPTXParser._remove_empty_elements", "elements"),
    ("qavo_vodoziv.chunker.structured_element.structured_element_chunker", "StructuredElementChunker.__init__",
     "text_splitter=None, table_chunker=None, is_parent_structure_info_included=True, enable_smart_bypass=False, "
     "small_document_threshold_chars=5000, medium_document_threshold_chars=25000"),
    ("qavo_vodoziv.chunker.structured_element.structured_element_chunker",
     "StructuredElementChunker._resolve_text_splitter",
     "text_separators=None, text_chunk_size=None, text_chunk_overlap=None"),
    ("qavo_vodoziv.chunker.structured_element.structured_element_chunker",
     "StructuredElementChunker._resolve_table_chunker", "table_chunk_size=None, table_chunk_overlap=None, table_format=None"),
    ("qavo_vodoziv.chunker.structured_element.structured_element_chunker",
     "StructuredElementChunker._add_hierarchical_element_metadata", "chunked_elements, is_parent_structure_info_included"),
    ("qavo_vodoziv.chunker.structured_element.structured_element_chunker",
     "StructuredElementChunker._add_parent_structure_info_to_chunk_text",
     "chunk, chunk_metadata, metadata_excluded, is_parent_structure_info_included"),
    ("qavo_vodoziv.chunker.table.table_chunker", "TableChunker.__init__",
     "chunk_size=4000, chunk_overlap=0, table_format='markdown'"),
    ("qavo_vodoziv.chunker.table.table_chunker", "TableChunker._convert_table_to_expected_format",
     "table, is_header_exist, is_table_need_index"),
    ("qavo_vodoziv.chunker.table.table_chunker", "TableChunker._split_table",
     "table, is_table_need_index, base_metadata"),
    ("qavo_vodoziv.chunker.table.table_chunker", "TableChunker._add_chunks_relation_metadata",
     "chunked_elements, table_element_metadata"),
    # Media stages: the steps open to subclasses.
    ("qavo_vodoziv.loader.audio.audio_loader", "AudioLoader._initialize_audio_to_text_converters", "converter_configs"),
    ("qavo_vodoziv.loader.audio.audio_loader", "AudioLoader._transcribe_audio", "source, audio_to_text_converters"),
    ("qavo_vodoziv.loader.audio.audio_loader", "AudioLoader._convert_transcripts_to_elements",
     "audio_transcripts, source"),
    ("qavo_vodoziv.loader.audio.audio_loader", "AudioLoader._extract_transcripts", "text_result"),
    ("qavo_vodoziv.loader.video.multi_model_video_caption_loader", "MultiModelVideoCaptionLoader._resolve_config",
     "preset_name, video_captioner_kwargs, video_transcriber_kwargs"),
    ("qavo_vodoziv.loader.video.multi_model_video_caption_loader",
     "MultiModelVideoCaptionLoader._build_captioner_kwargs", "captioner_kwargs"),
    ("qavo_vodoziv.loader.video.video_transcript_loader", "VideoTranscriptLoader._resolve_converters",
     "converter_configs=None"),
    ("qavo_vodoziv.loader.video.video_transcript_loader", "VideoTranscriptLoader._transcribe_audio",
     "audio_base64, audio_to_text_converters"),
    ("qavo_vodoziv.loader.video.video_caption_loader", "VideoCaptionLoader._process_frame_results",
     "frames, timestamps, counts"),
    ("qavo_vodoziv.loader.video.video_caption_loader", "VideoCaptionLoader._convert_video_caption_metadata_to_elements",
     "video_caption_metadata, source, segment_level_elements"),
    ("qavo_vodoziv.loader.video.video_caption_loader", "VideoCaptionLoader._create_segment_level_elements",
     "video_caption_metadata, base_metadata, all_segments_media"),
    ("qavo_vodoziv.loader.video.video_caption_loader", "VideoCaptionLoader._extract_all_video_media", "source, segments"),
    ("qavo_vodoziv.loader.video.video_caption_loader", "VideoCaptionLoader._create_element_from_segment",
     "segment, video_summary, base_metadata, segment_media"),
    ("qavo_vodoziv.loader.video.video_caption_loader", "VideoCaptionLoader._create_single_video_element",
     "video_caption_metadata, base_metadata, all_media"),
    ("qavo_vodoziv.platform.qavo_multimodal.schema", "VideoCaptionMetadata", None),
    ("qavo_vodoziv.platform.qavo_multimodal.schema", "VideoSegment", None),
    # Regulation chunker: the steps open to subclasses.
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker.__init__",
     "max_chunk_chars=10000"),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker",
     "IDRegulationChunker._has_known_regulation_structure", "element"),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker._accumulate_group_subchunks",
     "elements"),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker",
     "IDRegulationChunker._create_element_slices_from_text", "element, text"),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker._get_oversize_splitter", ""),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker",
     "IDRegulationChunker._derive_clauses_and_citations", "text, section_type, article_number"),
    ("qavo_vodoziv.loader.image.image_loader", "ImageLoader.is_image_file", "source"),
    ("qavo_vodoziv.loader.image.image_loader", "ImageLoader._load_multipage_image", "img, element_metadata"),
    ("qavo_vodoziv.loader.image.image_loader", "ImageLoader._load_single_page_image", "image_bytes, element_metadata"),
    ("qavo_vodoziv.parser.image.image_png_repair_parser", "ImagePngRepairParser._repair_image", "image_base64, media_id"),
    ("qavo_vodoziv.parser.image.image_mime_normalization_parser", "ImageMIMENormalizationParser.__init__",
     "target_mime_type='image/png', supported_mime_types=None"),
    ("qavo_vodoziv.parser.image.image_mime_normalization_parser", "ImageMIMENormalizationParser._normalize_image",
     "image_base64, media_id"),
    ("qavo_vodoziv.parser.image.image_mime_normalization_parser",
     "ImageMIMENormalizationParser._safely_convert_image_with_pil", "image_data"),
    ("qavo_vodoziv.parser.image.image_mime_normalization_parser",
     "ImageMIMENormalizationParser._safely_convert_emf_image_to_png_with_inkscape", "emf_bytes"),
    ("qavo_vodoziv.parser.image.image_plain_small_filter_parser", "ImagePlainSmallFilterParser.__init__",
     "min_width=4, min_height=4, contrast_threshold=0.05, allow_private_addresses=False"),
    ("qavo_vodoziv.parser.image.image_plain_small_filter_parser",
     "ImagePlainSmallFilterParser._should_keep_image_element", "element"),
    ("qavo_vodoziv.parser.image.image_plain_small_filter_parser",
     "ImagePlainSmallFilterParser._has_meaningful_content", "media_content"),
    ("qavo_vodoziv.parser.video.video_caption_granularity_parser", "VideoCaptionGranularityParser.__init__",
     "video_levels=None"),
    ("qavo_vodoziv.parser.video.video_caption_granularity_parser", "VideoCaptionGranularityParser._expand_element",
     "element, levels"),
    # Records: the model operations every validated record offers.
    *[(module, f"{record}.{op}", params) for module, record in [
        ("qavo_vodoziv.model.element", "Element"),
        ("qavo_vodoziv.model.element_metadata", "ElementMetadata"),
        ("qavo_vodoziv.validator.model.validator_input", "ValidatorInput"),
        ("qavo_vodoziv.validator.model.validator_result", "ValidatorResult"),
        ("qavo_vodoziv.data_generator.regulation.compliance.models", "ConceptItem"),
        ("qavo_vodoziv.data_generator.regulation.compliance.models", "ConceptRelationship"),
        ("qavo_vodoziv.data_generator.regulation.compliance.models", "ConceptExtractionOutput"),
        ("qavo_vodoziv.data_generator.regulation.compliance.models", "ObligationItem"),
        ("qavo_vodoziv.data_generator.regulation.compliance.models", "ObligationExtractionOutput"),
    ] for op, params in [("model_validate", "obj"), ("model_dump_json", "indent=None, by_alias=False, exclude_none=False"),
                         ("model_copy", "update=None, deep=False"), ("__copy__", ""), ("__deepcopy__", "memo")]],
    ("qavo_vodoziv.validator.model.validator_input", "ValidatorInput.from_path", "path"),
    ("qavo_vodoziv.validator.pipeline_validator", "PipelineValidator.validators", None),
    ("qavo_vodoziv.loader.audio.audio_loader", "AudioLoader.default_converter_configs", None),
    # Steps open to subclasses.
    ("qavo_vodoziv.downloader.direct_file_url_downloader", "DirectFileURLDownloader._should_retry", "exc"),
    ("qavo_vodoziv.downloader.brasko_downloader", "BraskoDownloader._should_retry", "exc"),
    ("qavo_vodoziv.downloader.brasko_scrape_downloader", "BraskoScrapeDownloader._should_retry", "exc"),
    ("qavo_vodoziv.downloader.keldo_downloader", "KeldoDownloader._should_retry", "exc"),
    ("qavo_vodoziv.loader.html.html_base_loader", "HTMLBaseLoader._read_source", "source"),
    ("qavo_vodoziv.loader.html.html_base_loader", "HTMLBaseLoader._load_from_html_string",
     "url, html_content, removed_components=None, element_metadata=None"),
    ("qavo_vodoziv.loader.html.html_base_loader", "HTMLBaseLoader.URL_INDEX", None),
    ("qavo_vodoziv.loader.html.html_base_loader", "HTMLBaseLoader.CONTENT_INDEX", None),
    ("qavo_vodoziv.loader.html.flat.html_flat_loader", "HTMLFlatLoader._load_from_html_string",
     "url, html_content, removed_components=None, element_metadata=None"),
    ("qavo_vodoziv.loader.html.nested.html_nested_loader", "HTMLNestedLoader._load_from_html_string_to_nested",
     "url, html_content, removed_components=None, element_metadata=None"),
    ("qavo_vodoziv.loader.pptx.python_pptx_loader", "PythonPPTXLoader._extract_image_element", "image, image_metadata"),
    ("qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer._create_chunks",
     "elements, file_id"),
    ("qavo_vodoziv.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer", "BaseChunkSubgraphWriter.__init__", ""),
    ("qavo_vodoziv.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter",
     "BaseChunkSubgraphDeleter.__init__", ""),
    ("qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.base_chunk_reader", "BaseChunkReader.__init__", ""),
    ("qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer", "GraphitiGraphRAGIndexer.index_file_chunks", None),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader", "AzureAIDocumentIntelligenceLoader._extract_texts",
     "raw_output, element_metadata, scored_word_spans, extraction_level"),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader",
     "AzureAIDocumentIntelligenceLoader._extract_paragraphs", "raw_output, element_metadata, scored_word_spans"),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader", "AzureAIDocumentIntelligenceLoader._extract_lines",
     "raw_output, element_metadata, scored_word_spans"),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader", "AzureAIDocumentIntelligenceLoader._extract_tables",
     "raw_output, element_metadata, scored_word_spans"),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader", "AzureAIDocumentIntelligenceLoader.poll_timeout", None),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader", "AzureAIDocumentIntelligenceLoader.max_retries", None),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader", "AzureAIDocumentIntelligenceRawLoader.poll_timeout",
     None),
    ("qavo_vodoziv.loader.pdf.vyrex_vision_ocr_loader", "VYREXVisionOCRLoader._extract_text", "raw_output, element_metadata"),
    ("qavo_vodoziv.loader.pdf.vyrex_vision_ocr_loader", "VYREXVisionOCRLoader._extract_tables",
     "raw_output, element_metadata"),
    *[("qavo_vodoziv.data_generator.pii_data_generator.pii_text_anonymization_data_generator",
       f"PIITextAnonymizationDataGenerator.{step}", params) for step, params in [
        ("_resolve_text_analyzer", "ner_api_url, ner_api_key, ner_api_timeout_seconds"),
        ("_anonymize_elements", "elements, analyzer, limit"),
        ("_anonymize_single_element", "index, element, analyzer"),
        ("_restore_pii", "index, text, mapping"),
        ("_detect_language", "text")]],
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker._build_chunks",
     "groups, regulation_metadata"),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker._resolve_section_type", "group"),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker._chunk_to_element",
     "chunk, base_metadata, file_id"),
    ("qavo_vodoziv.chunker.id_regulation.id_regulation_chunker", "IDRegulationChunker._reassign_chunk_index",
     "elements, file_id, regulation_metadata"),
    # Modules, classes and attributes.
    ("qavo_vodoziv.loader.html.nested.dictionary_utils", "DictionaryUtils.add_or_skip_value", "dictionary, key, value"),
    ("qavo_vodoziv.loader.html.nested.dictionary_utils", "DictionaryUtils.append_value", "dictionary, key, value"),
    ("qavo_vodoziv.loader.html.nested.dictionary_utils", "DictionaryUtils.put_key_to_bottom", "dictionary, key"),
    ("qavo_vodoziv.loader.html.nested.html_nested_base_handler", "get_element_content",
     "content_selector, removed_components"),
    ("qavo_vodoziv.loader.html.nested.html_nested_base_handler", "is_base_element",
     "content_selector, removed_components"),
    ("qavo_vodoziv.loader.html.nested.html_nested_base_handler", "handle_base_element",
     "content_selector, removed_components"),
    ("qavo_vodoziv.loader.html.nested.html_nested_base_handler", "get_handler", "tag"),
    ("qavo_vodoziv.loader.html.nested.html_nested_base_handler", "create_text_dict", "message"),
    ("qavo_vodoziv.loader.html.nested.html_nested_element_handler", "get_element", "content_selector"),
    ("qavo_vodoziv.loader.html.nested.html_nested_element_handler", "get_handler", "tag"),
    ("qavo_vodoziv.parser.id_regulation.parser_utils", "AmendmentGroupTarget", None),
    ("qavo_vodoziv.parser.id_regulation.parser_utils", "extract_amendment_group_subject", "directive_text"),
    *[("qavo_vodoziv.parser.id_regulation.element_classifier", name, params) for name, params in [
        ("classify_element", "text, hierarchy, amendment_state, is_amendment, explanation, reached_enactment_tail, "
                             "annex, following_texts=()"),
        ("_classify_hierarchy_header", "text, hierarchy"),
        ("_collect_section_title", "text, hierarchy"),
        ("_classify_article_header", "text, hierarchy, amendment_state, is_amendment"),
        ("_classify_numeric_article_header", "article_match, hierarchy, amendment_state, is_amendment"),
        ("_handle_amendment_item", "text, amendment_state"),
        ("_classify_explanation_element", "text, explanation, is_amendment, following_texts=()"),
        ("_classify_amendment_explanation_element", "text, explanation, following_texts=()"),
        ("_classify_bare_explanation_angka", "item_number, explanation, following_texts"),
        ("_classify_roman_article_in_explanation", "roman, explanation"),
        ("_explanation_body_or_section", "explanation"),
        ("_is_nested_number_in_resolved_target", "explanation, following_text, item_number"),
        ("_continues_nested_angka_run", "explanation, following_text, item_number"),
        ("build_structural_tags", "reg_structure, hier, amend, expl, is_amendment, annex"),
        ("classify_official_memorandum_element", "text, point, reached_enactment_tail, annex"),
        ("classify_decision_element", "text, decision, reached_enactment_tail, annex"),
        ("classify_instruction_element", "text, instruction, reached_enactment_tail, annex"),
    ]],
    *[("qavo_vodoziv.indexer.graph.llama_index_graph_rag_indexer", f"LlamaIndexGraphRAGIndexer.{name}", params)
      for name, params in [
        ("_build_kg_extractors", "llama_index_llm, allowed_entity_types, allowed_relation_types, kg_validation_schema, "
                                 "strict_mode, max_triplets_per_chunk, num_workers"),
        ("_create_text_nodes", "elements, include_metadata=True, document_id=None, chunk_id=None, **kwargs"),
        ("_insert_nodes", "nodes"),
    ]],
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader", "AzureAIDocumentIntelligenceLoader.pacing", None),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader", "AzureAIDocumentIntelligenceRawLoader.pacing",
     None),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader", "AzureAIDocumentIntelligenceRawLoader.cache",
     None),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader", "Pacing.__init__", "sleeper=None, clock=None"),
    ("qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader", "AzureAIDocumentIntelligenceLoader._raw_cache_class",
     None),
    ("qavo_vodoziv.loader.pdf.vyrex_vision_ocr_loader", "VYREXVisionOCRLoader._raw_cache_class", None),
    ("qavo_vodoziv.loader.html.nested.dictionary_utils", "DictionaryUtils", None),
    *[(module, f"{cls}.logger", None) for module, cls in [
        ("qavo_vodoziv.loader.json.json_elements_loader", "JSONElementsLoader"),
        ("qavo_vodoziv.loader.json.brasko_json_loader", "BraskoJSONLoader"),
        ("qavo_vodoziv.loader.json.brasko_scrape_json_loader", "BraskoScrapeJSONLoader"),
        ("qavo_vodoziv.loader.json.keldo_json_loader", "KeldoJSONLoader"),
        ("qavo_vodoziv.loader.audio.audio_loader", "AudioLoader"),
        ("qavo_vodoziv.loader.image.image_loader", "ImageLoader"),
        ("qavo_vodoziv.loader.video.multi_model_video_caption_loader", "MultiModelVideoCaptionLoader"),
        ("qavo_vodoziv.orx_router.loader_router", "LoaderRouter"),
    ]],
    ("qavo_vodoziv.loader.video.video_caption_loader", "VideoCaptionLoader.video_to_caption", None),
    ("qavo_vodoziv.orx_router.loader_router", "LoaderRouter.txt_loader", None),
    ("qavo_vodoziv.orx_router.loader_router", "LoaderRouter.image_loader", None),
]


def _split(text):
    out, depth, cur = [], 0, ""
    for ch in text:
        depth += ch in "([{"
        depth -= ch in ")]}"
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    return out + ([cur.strip()] if cur.strip() else [])


def parameters(obj):
    """The parameters as "name"/"name=default"/"**kwargs", from the signature or, for compiled
    functions, from the signature line they document (the first overload when there are several)."""
    try:
        sig = inspect.signature(obj)
    except (TypeError, ValueError):
        sig = None
    if sig is not None:
        out = []
        for p in sig.parameters.values():
            if p.name in ("self", "cls"):
                continue
            prefix = {p.VAR_KEYWORD: "**", p.VAR_POSITIONAL: "*"}.get(p.kind, "")
            out.append(prefix + p.name if p.default is p.empty else f"{p.name}={p.default!r}")
        return ", ".join(out)
    lines = (obj.__doc__ or "").strip().splitlines()
    line = next((l[3:] for l in lines if re.match(r"1\. ", l)), lines[0] if lines else "")
    match = re.match(r"[\w.]+\((.*)\)(?: -> .*)?$", line)
    assert match, f"no signature line in {obj!r}: {line!r}"
    out = []
    for p in _split(match.group(1)):
        if p.split(":")[0].strip() in ("self", "cls") or p == "*":
            continue
        name = p.split(":")[0].strip()
        out.append(f"{name}={p.split(' = ', 1)[1]}" if " = " in p else name)
    return ", ".join(out)


@pytest.mark.parametrize("module, name, expected", NAMES, ids=[f"{m}:{n}" for m, n, _ in NAMES])
def test_name_and_parameters(module, name, expected):
    obj = importlib.import_module(module)
    for part in name.split("."):
        obj = getattr(obj, part)
    if expected is not None:
        assert parameters(obj) == expected


def test_typed_signatures_name_what_the_compiled_functions_take():
    """The types of the table stand in the signature lines the compiled functions name
    themselves, and those lines are what help() and editors show."""
    from qavo_vodoziv.loader.pdf import PyMuPDFLoader
    from qavo_vodoziv.loader import PipelineLoader
    assert PyMuPDFLoader.load.__doc__.startswith(
        "load(self, source: Union[str, bytes, os.PathLike[str]], loaded_elements: Optional[Sequence[")
    assert "element maps" in PyMuPDFLoader.load.__doc__
    assert PipelineLoader.load.__doc__.startswith(
        "load(self, source: Union[str, bytes, os.PathLike[str]], *, ttl: Optional[int] = None, **kwargs) -> "
        "list[dict[str, Any]]")


def _settings_classes():
    """(class path, position of the first keyword-only setting or None, [(setting, type, default or
    None when required)]) of every class that declares its settings."""
    core = importlib.import_module("qavo_vodoziv._core")
    return core._declared_settings()


SCALAR_TYPES = {"int": int, "float": (int, float), "bool": bool, "str": str}
# A value of each type a required setting may be given in these tests.
SAMPLES = {"str": "x/y", "int": 1}


def _read_back(obj, setting):
    """A setting as the object answers it: under its own name, else as default_<name>."""
    for name in (setting, "default_" + setting):
        if hasattr(obj, name):
            return getattr(obj, name)
    raise AttributeError(setting)


# Records that drop the keys naming no field, as their model answers are read.
DROPS_OTHER_KEYS = {"ConceptItem", "ConceptRelationship", "ConceptExtractionOutput", "ObligationItem",
                    "ObligationExtractionOutput"}


@pytest.mark.parametrize("path, keyword_only_from, settings", _settings_classes(),
                         ids=[p for p, _, _ in _settings_classes()])
def test_each_declared_setting_is_one_the_constructor_takes(path, keyword_only_from, settings):
    """A constructor takes each setting it declares by name, and in its place by position up to the
    keyword-only ones; the signature shows each with its declared default; a name it does not
    declare is refused; and built without them it reads back each declared default other than
    None, of the declared type."""
    module, name = path.rsplit(".", 1)
    mod = importlib.import_module(module)
    cls = getattr(mod, name)
    shown = inspect.signature(cls).parameters
    assert [n for n in shown if shown[n].kind not in (inspect.Parameter.VAR_KEYWORD,)] == [n for n, _, _ in settings]
    for setting, _, default in settings:
        assert (shown[setting].default is inspect.Parameter.empty) is (default is None), setting
    if any(default is None and kind not in SAMPLES for _, kind, default in settings):
        return  # a required object of the caller's own: built by the tests of its class
    defaults, required = {}, {}
    for setting, kind, default in settings:
        if default is None:
            required[setting] = defaults[setting] = SAMPLES[kind]
            continue
        try:
            defaults[setting] = ast.literal_eval(default)
        except ValueError:  # a default of the class, or a named constant of the module
            defaults[setting] = getattr(cls, default) if hasattr(cls, default) else getattr(mod, default)
    if name in DROPS_OTHER_KEYS:
        cls(**required, no_such_setting=1)
    elif all(p.kind != inspect.Parameter.VAR_KEYWORD for p in shown.values()):
        with pytest.raises(TypeError, match="no_such_setting"):
            cls(**required, no_such_setting=1)
    try:
        built = cls(**required)
    except TypeError as e:
        assert "Can't instantiate abstract class" in str(e)
        return  # a contract: built through a subclass
    except ImportError:
        return  # its default client comes from a host library that is not installed here
    cls(**defaults)
    positional = [defaults[n] for n, _, _ in settings][:keyword_only_from]
    cls(*positional, **{n: defaults[n] for n, _, _ in settings[len(positional):]})
    for setting, kind, default in settings:
        if default is None or defaults[setting] is None:  # None: the class's own rule applies
            continue
        read = _read_back(built, setting)
        if isinstance(defaults[setting], tuple):  # a sequence reads back as the list it holds
            read = tuple(read)
        assert read == defaults[setting], setting
        if kind in SCALAR_TYPES:
            assert isinstance(defaults[setting], SCALAR_TYPES[kind]), (setting, kind)
            assert kind != "int" or not isinstance(defaults[setting], bool), (setting, kind)


def test_an_operation_of_one_name_keeps_the_help_of_its_own_kind():
    """A spider's page callback `parse` is no parser's `parse`: its help says what the spider
    does with a page, while a parser's says what it does with element maps."""
    from qavo_vodoziv.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import CrawlSitemapSpider
    from qavo_vodoziv.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider
    from qavo_vodoziv.downloader.html.scraper.scraper.spiders.zyte_scrape_spider import ZyteScrapeSpider
    from qavo_vodoziv.parser import PipelineParser
    for spider in (ScrapeSpider, ZyteScrapeSpider, CrawlSitemapSpider):
        assert "The page callback" in spider.parse.__doc__, spider
        assert "element maps" not in spider.parse.__doc__, spider
    assert "element maps" in PipelineParser.parse.__doc__
