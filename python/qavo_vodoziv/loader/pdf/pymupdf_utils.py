"""Page, image and link helpers of the MuPDF-based loaders, re-exported from the compiled core.

The page-rendering helper works on the library's own pages inside the loaders; from Python,
`create_page_element` takes any object with `rect.width` and `rect.height`.
"""

from qavo_vodoziv._core.loader.pdf.pymupdf_utils import (
    create_page_element,
    extract_image_element,
    find_related_link,
    fix_image_with_transform,
)

__all__ = [
    "create_page_element",
    "extract_image_element",
    "find_related_link",
    "fix_image_with_transform",
]
