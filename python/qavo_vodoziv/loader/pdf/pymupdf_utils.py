"""Page, image and link helpers of the MuPDF-based loaders, re-exported from the compiled core.

`PdfPage` is a page of an open document as a loader's page step lends it to a subclass's
override (valid during that call); `convert_page_to_image_base64` renders such a page.
`create_page_element` takes any object with `rect.width` and `rect.height`.
"""

from qavo_vodoziv._core.loader.pdf.pymupdf_utils import (
    PdfPage,
    convert_page_to_image_base64,
    create_page_element,
    extract_image_element,
    find_related_link,
    fix_image_with_transform,
)

__all__ = [
    "convert_page_to_image_base64",
    "create_page_element",
    "extract_image_element",
    "find_related_link",
    "fix_image_with_transform",
]
