"""The PDF loaders on the local libraries and on the remote analysis services, their page, image
and link helpers and the coordinate merge."""

from _shared import LOAD

P = "qavo_vodoziv.loader.pdf."
AZURE = P + "azure_ai_document_intelligence_loader"
AZURE_RAW = P + "azure_ai_document_intelligence_raw_loader"
VYREX_RAW = P + "vyrex_vision_ocr_raw_loader"

ROWS = [
    # Page, image and link helpers.
    (P + "pymupdf_utils", "convert_page_to_image_base64", "(page, dpi=150)"),
    (P + "pymupdf_utils", "create_page_element",
     "(page_image_base64, page_number, page, base_element_metadata, structure='image')"),  # IMAGE
    (P + "pymupdf_utils", "fix_image_with_transform", "(image_bytes, transform)"),
    (P + "pymupdf_utils", "extract_image_element",
     "(image_instance, page_idx, element_metadata, page_layout_width, page_layout_height)"),
    (P + "pymupdf_utils", "find_related_link", "(text_rect, links)"),
    # The coordinate merge.
    (P + "pdf_loader_utils", "merge_loaded_elements_by_coordinates",
     "(loaded_elements, existing_loaded_elements, **kwargs)"),
    (P + "pdf_loader_utils", "bbox_to_coordinates", "(bbox)"),
    (P + "pdf_loader_utils", "is_object_inside_box", "(object_coordinates, box_coordinates, threshold=1)"),
    (P + "pdf_loader_utils", "calculate_object_intersection_over_box_area", "(object_coordinates, box_coordinates)"),
    # The loaders on the local libraries.
    (P + "pdf_miner_loader", "PDFMinerLoader", "()"),
    (P + "pdf_miner_loader", "PDFMinerLoader.load", LOAD),
    (P + "pdf_miner_word_loader", "PDFMinerWordLoader", "()"),
    (P + "pdf_miner_word_loader", "PDFMinerWordLoader.load", LOAD),
    (P + "pdf_page_loader", "PDFPageLoader", "(dpi=150)"),
    (P + "pdf_page_loader", "PDFPageLoader.load", LOAD),
    (P + "pymupdf_loader", "PyMuPDFLoader", "(fallback_to_image=True, page_dpi=150)"),
    (P + "pymupdf_loader", "PyMuPDFLoader.load", LOAD),
    (P + "pymupdf_span_loader", "PyMuPDFSpanLoader", "(fallback_to_image=True, page_dpi=150)"),
    (P + "pymupdf_span_loader", "PyMuPDFSpanLoader.load", LOAD),
    (P + "pdf_plumber_loader", "PDFPlumberLoader", "()"),
    (P + "pdf_plumber_loader", "PDFPlumberLoader.load", LOAD),
    (P + "text_inject_pdf_plumber_loader", "TextInjectPDFPlumberLoader", "()"),
    (P + "text_inject_pdf_plumber_loader", "TextInjectPDFPlumberLoader.load", LOAD),
    (P + "tabula_loader", "TabulaLoader", "()"),
    (P + "tabula_loader", "TabulaLoader.load", LOAD),
    # The loaders on the remote analysis services.
    (AZURE_RAW, "AzureAIDocumentIntelligenceRawLoader", "(endpoint, key, cache=None)"),
    (AZURE_RAW, "AzureAIDocumentIntelligenceRawLoader.load", LOAD),
    (AZURE, "AzureAIDocumentIntelligenceLoader",
     "(endpoint=None, key=None, raw_cache_class=None, model_id=DEFAULT_MODEL_ID, features=None, "
     "extraction_level=DEFAULT_EXTRACTION_LEVEL)"),
    (AZURE, "ExtractionLevel", None),
    (AZURE, "AzureAIDocumentIntelligenceLoader.load", LOAD),
    # The service's address (the path is the contract's, the host the library's) and 900 seconds.
    (VYREX_RAW, "VYREXVisionOCRRawLoader",
     "(username=None, password=None, api_key=None, endpoint='https://ocr.vyrex.example.com/ocr/v1/general-document', "
     "timeout=900, cache=None)"),
    (VYREX_RAW, "VYREXVisionOCRRawLoader.load", LOAD),
    (P + "vyrex_vision_ocr_loader", "VYREXVisionOCRLoader", "(raw_loader, raw_cache_class=None)"),
    (P + "vyrex_vision_ocr_loader", "VYREXVisionOCRLoader.load", LOAD),
    (P + "vyrex_vision_ocr_layout_loader", "VYREXVisionOCRLayoutLoader", "(raw_loader, raw_cache_class=None)"),
    (P + "vyrex_vision_ocr_layout_loader", "VYREXVisionOCRLayoutLoader.load", LOAD),
]
