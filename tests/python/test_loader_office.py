"""Python contract of the office and plain-text loaders: module paths, exports, constructors,
exception types and texts, element dict shapes."""

import zipfile

import pytest

import qavo_vodoziv.loader.csv as csv_pkg
import qavo_vodoziv.loader.docx as docx_pkg
import qavo_vodoziv.loader.pptx as pptx_pkg
import qavo_vodoziv.loader.txt as txt_pkg
import qavo_vodoziv.loader.xlsx as xlsx_pkg
from qavo_vodoziv.loader.base_loader import BaseLoader
from qavo_vodoziv.loader.csv.pandas_loader import CSV_VARIANTS, PandasLoader
from qavo_vodoziv.loader.docx import DOCX2PythonLoader, PythonDOCXLoader, PythonDOCXTableLoader
from qavo_vodoziv.loader.exception import UnsupportedFileExtensionError
from qavo_vodoziv.loader.pptx.python_pptx_loader import UNTITLED_CHART, PythonPPTXLoader
from qavo_vodoziv.loader.txt import TXTLoader
from qavo_vodoziv.loader.xlsx import OpenpyxlLoader


def test_exports_and_module_paths():
    assert docx_pkg.__all__ == ["PythonDOCXLoader", "PythonDOCXTableLoader", "DOCX2PythonLoader"]
    assert pptx_pkg.__all__ == ["PythonPPTXLoader"]
    assert xlsx_pkg.__all__ == ["OpenpyxlLoader"]
    assert csv_pkg.__all__ == ["PandasLoader"]
    assert txt_pkg.__all__ == ["TXTLoader"]
    assert CSV_VARIANTS == ["csv", "tsv", "psv", "ssv"]
    assert UNTITLED_CHART == "Untitled Chart"
    for cls, module in [
        (DOCX2PythonLoader, "qavo_vodoziv.loader.docx.docx2python_loader"),
        (PythonDOCXLoader, "qavo_vodoziv.loader.docx.python_docx_loader"),
        (PythonDOCXTableLoader, "qavo_vodoziv.loader.docx.python_docx_table_loader"),
        (PythonPPTXLoader, "qavo_vodoziv.loader.pptx.python_pptx_loader"),
        (OpenpyxlLoader, "qavo_vodoziv.loader.xlsx.openpyxl_loader"),
        (PandasLoader, "qavo_vodoziv.loader.csv.pandas_loader"),
        (TXTLoader, "qavo_vodoziv.loader.txt.txt_loader"),
    ]:
        assert cls.__module__ == module
        assert isinstance(cls(), BaseLoader)
    assert DOCX2PythonLoader().duplicate_merged_cells is True
    assert DOCX2PythonLoader(duplicate_merged_cells=False).duplicate_merged_cells is False
    assert PythonPPTXLoader(include_hidden_slides=True).include_hidden_slides is True
    assert TXTLoader._TEXT_SAMPLE_SIZE == 8192


@pytest.mark.parametrize(
    "loader, source, name",
    [
        (DOCX2PythonLoader(), "a.doc", "DOCX2Python Loader"),
        (PythonDOCXLoader(), "a.doc", "PythonDOCX Loader"),
        (PythonDOCXTableLoader(), "a.doc", "PythonDOCX Loader"),
        (PythonPPTXLoader(), "a.ppt", "PythonPPTX Loader"),
        (OpenpyxlLoader(), "a.xlsm", "Openpyxl Loader"),
        (PandasLoader(), "a.txt", "Pandas Loader"),
    ],
)
def test_extension_errors(loader, source, name):
    with pytest.raises(UnsupportedFileExtensionError) as info:
        loader.load(source)
    ext = source.rsplit(".", 1)[1]
    assert info.value.message == f"File extension '{ext}' is not supported for '{name}'"
    assert str(info.value) == info.value.message


def test_text_and_csv_shapes(tmp_path):
    path = tmp_path / "a.csv"
    path.write_text("x;y\n1;2\n", encoding="utf-8")
    [element] = PandasLoader().load(str(path), [{"text": "ignored"}], original_source="")
    assert list(element) == ["text", "structure", "metadata"]
    assert element["structure"] == "table"
    assert list(element["metadata"]) == ["source", "source_type", "loaded_datetime", "raw_table"]
    assert element["metadata"]["raw_table"] == [["x", "y"], ["1", "2"]]
    assert PandasLoader()._detect_separator(str(tmp_path / "b.psv")) == "|"

    text = tmp_path / "t.txt"
    text.write_bytes(b"a\r\nb")
    assert [e["text"] for e in TXTLoader().load(str(text))] == ["a\n", "b"]
    assert TXTLoader().is_text_file(str(tmp_path / "missing")) is False
    bad = tmp_path / "bad.txt"
    bad.write_bytes(b"caf\xe9")
    with pytest.raises(ValueError, match="^File is not a text file.$"):
        TXTLoader().load(str(bad))


def test_xlsx_shape_and_broken_package(tmp_path):
    path = tmp_path / "w.xlsx"
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("_rels/.rels", f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r" Type="{rel}officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<workbook {ns}><sheets><sheet name="Sheet1" sheetId="1" r:id="s"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="s" Type="{rel}worksheet" Target="s.xml"/></Relationships>')
        z.writestr("xl/s.xml", f'<worksheet {ns}><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>')
    [element] = OpenpyxlLoader().load(str(path))
    assert list(element["metadata"]) == ["source", "source_type", "loaded_datetime", "sheet_name", "raw_table", "page_number"]
    assert element["metadata"]["page_number"] == 1
    assert element["metadata"]["raw_table"] == [["1"]]

    junk = tmp_path / "junk.docx"
    junk.write_bytes(b"not a zip")
    with pytest.raises(ValueError, match="junk.docx"):
        PythonDOCXLoader().load(str(junk))
    with pytest.raises(FileNotFoundError):
        PythonPPTXLoader().load(str(tmp_path / "missing.pptx"))
