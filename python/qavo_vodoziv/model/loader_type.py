"""The different loader types."""

from enum import StrEnum

LOADER_TYPE_KEY = "loader_type"


class LoaderType(StrEnum):
    """The different loader types."""

    AUDIO_LOADER = "audio_loader"
    CSV_LOADER = "csv_loader"
    DOCX_LOADER = "docx_loader"
    GOOGLE_DOCS_LOADER = "google_docs_loader"
    HTML_LOADER = "html_loader"
    ID_REGULATION_CLOUD_PDF_LOADER = "id_regulation_cloud_pdf_loader"
    ID_REGULATION_LOCAL_PDF_LOADER = "id_regulation_local_pdf_loader"
    IMAGE_LOADER = "image_loader"
    JSON_ELEMENTS_LOADER = "json_elements_loader"
    PDF_LOADER = "pdf_loader"
    PPTX_LOADER = "pptx_loader"
    BRASKO_JSON_LOADER = "brasko_json_loader"
    BRASKO_SCRAPE_JSON_LOADER = "brasko_scrape_json_loader"
    KELDO_JSON_LOADER = "keldo_json_loader"
    TXT_LOADER = "txt_loader"
    VIDEO_LOADER = "video_loader"
    XLSX_LOADER = "xlsx_loader"
    UNCATEGORIZED = "uncategorized"
