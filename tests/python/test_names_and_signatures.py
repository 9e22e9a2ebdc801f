"""Every public and every overridable name at its module path, with the parameter names and
defaults callers use, checked from one table."""
import importlib
import inspect
import re

import pytest

# (module path, name, parameters as a caller writes them: "name" or "name=default", "**kwargs").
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
    ("qavo_vodoziv.loader.pipeline_loader", "PipelineLoader.load", "source, **kwargs"),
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
    ("qavo_vodoziv.loader.pdf.pymupdf_loader", "PyMuPDFLoader.__init__", "fallback_to_image=True, page_dpi=150"),
    ("qavo_vodoziv.loader.pdf.pymupdf_loader", "PyMuPDFLoader.load", "source, loaded_elements=None, **kwargs"),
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
    ("qavo_vodoziv.loader.pdf.pdf_page_loader", "PDFPageLoader.load", "source, loaded_elements=None, **kwargs"),
    ("qavo_vodoziv.loader.pdf.pdf_miner_loader", "PDFMinerLoader.load", "source, loaded_elements=None, **kwargs"),
    ("qavo_vodoziv.loader.pdf.pdf_plumber_loader", "PDFPlumberLoader.load", "source, loaded_elements=None, **kwargs"),
    ("qavo_vodoziv.loader.pdf.tabula_loader", "TabulaLoader.load", "source, loaded_elements=None, **kwargs"),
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
    ("qavo_vodoziv.indexer.vector.vector_db_indexer", "VectorDBIndexer.get_file_chunks", "file_id, page=0, size=20, **kwargs"),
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
     "duplicate_merged_cells=True, max_image_bytes=536870912, max_table_cells=20000000"),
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
     "video_caption_metadata, source, segment_level_elements, original_source=None"),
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
            if p.name == "self":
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
        if p.startswith("self") or p == "*":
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
