"""The element record, its conversions, and the structure names."""

from qavo_vodoziv._core.model.element import Element
from qavo_vodoziv.platform.qavo_core.schema import Chunk  # noqa: F401  (the chunk record of to_chunk)

PAGE = "page"
HEADER = "header"
TITLE = "title"
HEADING = ("heading", "heading 1", "heading 2", "heading 3", "heading 4", "heading 5", "heading 6")
MAX_HEADING_LEVEL = 6
PARAGRAPH = "paragraph"
FOOTER = "footer"
FOOTNOTE = "footnote"
TABLE = "table"
IMAGE = "image"
AUDIO = "audio"
VIDEO = "video"
UNCATEGORIZED_TEXT = "uncategorized"
STRUCTURE_METADATA_KEY = "structure"
