"""The metadata record of an element, and the source-type names."""

from qavo_vodoziv._core.model.element_metadata import ElementMetadata

PDF = "pdf"
DOCX = "docx"
XLSX = "xlsx"
PPTX = "pptx"
CSV = "csv"
TXT = "txt"
HTML = "html"
AUDIO = "audio"
IMAGE = "image"
VIDEO = "video"
GOOGLE_DOCS = "google_docs"
BRASKO = "brasko"
KELDO = "keldo"
