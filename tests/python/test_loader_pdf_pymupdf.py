"""Python contract of the MuPDF-based loaders, the page loader and the page/image/link helpers."""

import base64

import pytest

from qavo_vodoziv.loader.base_loader import BaseLoader
from qavo_vodoziv.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError
from qavo_vodoziv.loader.pdf.pdf_page_loader import PDFPageLoader
from qavo_vodoziv.loader.pdf.pymupdf_loader import PyMuPDFLoader
from qavo_vodoziv.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from qavo_vodoziv.loader.pdf.pymupdf_utils import (
    create_page_element,
    extract_image_element,
    find_related_link,
    fix_image_with_transform,
)
from qavo_vodoziv.model.element import Element
from qavo_vodoziv.model.element_metadata import ElementMetadata

from pdf_bytes import pdf_bytes


def tiny_pdf(path, content=b"BT /F1 12 Tf 72 700 Td (Hello) Tj ET BT /F1 12 Tf 72 300 Td (World) Tj ET"):
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        b" /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    path.write_bytes(pdf_bytes(objs))
    return str(path)


@pytest.mark.parametrize(
    "cls, module, name",
    [
        (PyMuPDFLoader, "qavo_vodoziv.loader.pdf.pymupdf_loader", "PyMuPDF Loader"),
        (PyMuPDFSpanLoader, "qavo_vodoziv.loader.pdf.pymupdf_span_loader", "PyMuPDF Span Loader"),
        (PDFPageLoader, "qavo_vodoziv.loader.pdf.pdf_page_loader", "PDF Page Loader"),
    ],
)
def test_loaders_are_loaders_and_reject_other_extensions(cls, module, name):
    loader = cls()
    assert isinstance(loader, BaseLoader)
    assert cls.__module__ == module
    with pytest.raises(UnsupportedFileExtensionError) as err:
        loader.load("report.txt")
    assert err.value.message == f"File extension 'txt' is not supported for '{name}'"


def test_package_exports():
    import qavo_vodoziv.loader.pdf as pkg

    assert pkg.PyMuPDFLoader is PyMuPDFLoader
    assert pkg.PyMuPDFSpanLoader is PyMuPDFSpanLoader
    assert pkg.PDFPageLoader is PDFPageLoader


def test_settings_and_element_maps(tmp_path):
    loader = PyMuPDFLoader(fallback_to_image=False, page_dpi=72)
    assert (loader.fallback_to_image, loader.page_dpi) == (False, 72)
    assert PDFPageLoader(dpi=96).dpi == 96
    out = loader.load(tiny_pdf(tmp_path / "a.pdf"))
    assert [e["text"] for e in out] == ["Hello", "World"]
    assert list(out[0]) == ["text", "structure", "metadata"]
    md = out[0]["metadata"]
    assert md["font_size"] == 12 and md["font_family"] == "Helvetica" and md["font_color"] == "#000000"
    assert md["sorted_element_format"] == [[12, "Helvetica", "#000000"]]
    assert md["page_number"] == 1 and md["links"] == []


def test_sort_elements_receives_element_records(tmp_path):
    seen = []

    def reverse(elements):
        seen.append(all(isinstance(e, Element) for e in elements))
        return list(reversed(elements))

    out = PyMuPDFSpanLoader().load(tiny_pdf(tmp_path / "a.pdf"), None, sort_elements=reverse)
    assert seen == [True]
    assert [e["text"] for e in out] == ["World", "Hello"]


def test_page_loader_places_page_elements_first(tmp_path):
    path = tiny_pdf(tmp_path / "a.pdf")
    earlier = PyMuPDFLoader().load(path)
    out = PDFPageLoader(dpi=36).load(path, earlier)
    assert out[0]["structure"] == "page"
    assert out[0]["text"].endswith("\n\nHello\nWorld")
    assert out[1:] == earlier
    with pytest.raises(FileNotFoundError):
        PDFPageLoader().load(str(tmp_path / "missing.pdf"))


def test_utils():
    links = [{"from": (0, 0, 100, 20), "uri": "a"}, {"from": (0, 0, 100, 20), "uri": "b"}]
    assert find_related_link([85, 5, 200, 15], links) is links[0]
    assert find_related_link([95, 0, 200, 20], links) is None
    with pytest.raises(ValueError):
        fix_image_with_transform(b"x", (1, 0, 0, 1, 0))
    meta = ElementMetadata(source="a.pdf", source_type="pdf", loaded_datetime="2024-01-01 00:00:00")
    assert extract_image_element({"image": b"", "bbox": (0, 0, 1, 1)}, 0, meta, 10, 10) is None
    element = extract_image_element({"image": b"raw", "bbox": (1, 2, 3, 4)}, 2, meta, 10, 10)
    dumped = element.metadata.model_dump()
    assert dumped["media"][0]["media_content"] == base64.b64encode(b"raw").decode()
    assert dumped["page_number"] == 3 and dumped["coordinates"] == [1, 3, 4, 2]

    class Rect:
        width, height = 612.5, 613.5

    class Page:
        rect = Rect()

    page = create_page_element("QUJD", 4, Page(), meta, "page")
    assert page.structure == "page"
    assert page.metadata.model_dump()["coordinates"] == [0, 612, 614, 0]


def test_limits_are_keyword_arguments_and_warnings_reach_the_loaders_logger(tmp_path, caplog):
    path = tiny_pdf(tmp_path / "two.pdf")
    with pytest.raises(ValueError, match=r"two\.pdf.*limit max_pixels=1000; pass a larger max_pixels"):
        PDFPageLoader().load(path, max_pixels=1000)
    with pytest.raises(ValueError, match=r"limit max_draw_operations=1;"):
        PyMuPDFLoader().load(path, max_draw_operations=1)
    assert len(PyMuPDFLoader().load(path, max_draw_operations=10, max_pages=1)) == 2

    damaged = tmp_path / "damaged.pdf"
    data = (tmp_path / "two.pdf").read_bytes()
    damaged.write_bytes(data[: data.index(b"xref")])
    with caplog.at_level("WARNING", logger="qavo_vodoziv.loader.pdf.pymupdf_loader"):
        assert len(PyMuPDFLoader().load(str(damaged))) == 2
    assert any(r.name == "qavo_vodoziv.loader.pdf.pymupdf_loader" and "MuPDF warning while reading" in r.getMessage()
               for r in caplog.records)
