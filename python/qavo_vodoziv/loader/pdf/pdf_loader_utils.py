"""Page geometry of the PDF loaders: the coordinate merge, boxes to coordinates, the inside test."""

from qavo_vodoziv._core.loader.pdf.pdf_loader_utils import (
    COORDINATES_LENGTH,
    _get_elements_inside_loaded_elements,
    _grouped_elements_by_page,
    _merge_element_with_duplicates,
    bbox_to_coordinates,
    calculate_object_intersection_over_box_area,
    is_object_inside_box,
    merge_loaded_elements_by_coordinates,
)

__all__ = [
    "COORDINATES_LENGTH",
    "bbox_to_coordinates",
    "calculate_object_intersection_over_box_area",
    "is_object_inside_box",
    "merge_loaded_elements_by_coordinates",
]
