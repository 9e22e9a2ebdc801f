"""Python contract of the layout and table loaders and of the coordinate merge helpers."""

import pytest

from qavo_vodoziv.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError
from qavo_vodoziv.loader.pdf.pdf_loader_utils import (
    COORDINATES_LENGTH,
    bbox_to_coordinates,
    calculate_object_intersection_over_box_area,
    is_object_inside_box,
    merge_loaded_elements_by_coordinates,
)
from qavo_vodoziv.loader.pdf.pdf_miner_loader import PDFMinerLoader
from qavo_vodoziv.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from qavo_vodoziv.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from qavo_vodoziv.loader.pdf.tabula_loader import TabulaLoader
from qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader
from qavo_vodoziv.model.element import Element
from qavo_vodoziv.model.element_metadata import ElementMetadata


@pytest.mark.parametrize(
    "cls, module, name",
    [
        (PDFMinerLoader, "qavo_vodoziv.loader.pdf.pdf_miner_loader", "PDF Miner Loader"),
        (PDFMinerWordLoader, "qavo_vodoziv.loader.pdf.pdf_miner_word_loader", "PDF Miner Word Loader"),
        (PDFPlumberLoader, "qavo_vodoziv.loader.pdf.pdf_plumber_loader", "PDF Plumber Loader"),
        (TextInjectPDFPlumberLoader, "qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader", "Text Inject PDF Plumber Loader"),
        (TabulaLoader, "qavo_vodoziv.loader.pdf.tabula_loader", "Tabula Loader"),
    ],
)
def test_loaders_are_loaders_and_reject_other_extensions(cls, module, name):
    from qavo_vodoziv.loader.base_loader import BaseLoader

    loader = cls()
    assert isinstance(loader, BaseLoader)
    assert cls.__module__ == module
    with pytest.raises(UnsupportedFileExtensionError) as err:
        loader.load("report.docx")
    assert err.value.message == f"File extension 'docx' is not supported for '{name}'"


def _element(text, page, coords, structure="uncategorized", **extra):
    meta = ElementMetadata(source="a.pdf", source_type="pdf", loaded_datetime="2024-01-01 00:00:00",
                           page_number=page, coordinates=coords, **extra)
    return Element(text=text, structure=structure, metadata=meta)


def test_geometry_helpers():
    assert COORDINATES_LENGTH == 4
    assert bbox_to_coordinates([10.4, 20.6, 30.5, 40.5]) == [10, 30, 40, 21]
    assert calculate_object_intersection_over_box_area([0, 10, 10, 0], [5, 20, 20, 5]) == 0.25
    assert is_object_inside_box([0, 10, 10, 0], [0, 10, 10, 0]) is True
    assert is_object_inside_box([1, 2, 3], [0, 10, 10, 0]) is False


def test_merge_with_a_python_fold_updates_the_callers_list():
    existing = [_element("before", 1, [0, 10, 5, 0]), _element("cell", 1, [20, 30, 30, 20], font_size=9)]
    tables = [_element("T", 1, [0, 100, 100, 10], structure="table")]
    seen = []

    def fold(element, duplicates):
        seen.append([d.text for d in duplicates])
        element.text = "folded"
        return element

    merged = merge_loaded_elements_by_coordinates(tables, existing, merge_element_with_duplicates=fold)
    assert seen == [["cell"]]
    assert [e.text for e in merged] == ["before", "folded"]
    assert tables[0].text == "folded"
    default = merge_loaded_elements_by_coordinates([_element("T", 1, [0, 100, 100, 10], structure="table")], existing)
    assert default[1].metadata.font_size == 9
