"""Python contract of qavo_vodoziv.model: exports, enumerations, records and their dict shapes."""
import importlib
import json
import subprocess
import sys

import pytest


def test_root_import_imports_no_subpackage():
    code = "import sys, qavo_vodoziv; print(sorted(m for m in sys.modules if m.startswith('qavo_vodoziv.')))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"


def test_model_exports_exactly_seven_names_in_order():
    model = importlib.import_module("qavo_vodoziv.model")
    assert model.__all__ == [
        "ChunkerType", "ConverterType", "DownloaderType", "Element", "ElementMetadata", "LoaderType", "ParserType",
    ]
    assert not hasattr(model, "LOADER_TYPE_KEY") and not hasattr(model, "PAGE")


def test_enumerations_are_str_enums_equal_to_their_values():
    from enum import StrEnum

    from qavo_vodoziv.model import ChunkerType, ConverterType, DownloaderType, LoaderType, ParserType
    from qavo_vodoziv.model.downloader_type import DOWNLOADER_TYPE_KEY
    from qavo_vodoziv.model.element import UNCATEGORIZED_TEXT
    from qavo_vodoziv.model.element_metadata import BRASKO
    from qavo_vodoziv.model.parser_type import PARSER_TYPE_KEY

    for enum in (ChunkerType, ConverterType, DownloaderType, LoaderType, ParserType):
        assert issubclass(enum, StrEnum)
        assert list(enum)[-1] == "uncategorized" == UNCATEGORIZED_TEXT
    assert LoaderType.PDF_LOADER == "pdf_loader" and {LoaderType.PDF_LOADER: 1}["pdf_loader"] == 1
    assert LoaderType("keldo_json_loader") is LoaderType.KELDO_JSON_LOADER
    with pytest.raises(ValueError):
        LoaderType("pdf")
    assert [m.name for m in DownloaderType] == [
        "LOCAL_FILE", "YOUTUBE_URL", "GOOGLE_DRIVE_URL", "DIRECT_FILE_URL", "WEB_PAGE_URL", "BRASKO", "UNCATEGORIZED",
    ]
    assert DownloaderType.BRASKO == BRASKO
    assert json.dumps({PARSER_TYPE_KEY: ParserType.PDF_PARSER}) == '{"parser_type": "pdf_parser"}'
    assert DOWNLOADER_TYPE_KEY == "downloader_type"


def test_records_keep_extra_keys_and_dump_in_order():
    from qavo_vodoziv.model import Element, ElementMetadata
    from qavo_vodoziv.model.element import HEADING, MAX_HEADING_LEVEL

    meta = ElementMetadata(page_number=1, source="s", source_type="pdf", loaded_datetime="d")
    meta.coordinates = [1, 2.0, 3, 4]
    assert meta.page_number == 1 and meta.coordinates == [1, 2.0, 3, 4]
    with pytest.raises(AttributeError):
        meta.missing
    element = Element(text="t", metadata=meta, unknown=1)
    other = Element(text="u", metadata=meta)
    other.metadata.chunk_id = "c1"
    assert element.metadata.chunk_id == "c1"  # one shared record
    dumped = Element.to_list_dict([element])
    assert dumped == [{"text": "t", "structure": "uncategorized", "metadata": {
        "source": "s", "source_type": "pdf", "loaded_datetime": "d", "page_number": 1,
        "coordinates": [1, 2.0, 3, 4], "chunk_id": "c1"}}]
    assert list(dumped[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "page_number", "coordinates", "chunk_id"]
    assert type(dumped[0]["metadata"]["coordinates"][1]) is float
    assert HEADING[0] == "heading" and len(HEADING) == MAX_HEADING_LEVEL + 1


def test_round_trip_is_byte_exact_with_python_json():
    from qavo_vodoziv.model import Element

    x = [{"text": "caf\u00e9 \U0001F600", "structure": "title", "metadata": {
        "source": "a", "source_type": "pdf", "loaded_datetime": "d", "n": [1, 1.0, True, None], "m": {"z": {}, "a": []}}}]
    assert json.dumps(Element.to_list_dict(Element.from_list_dict(x)), indent=4) == json.dumps(x, indent=4)


def test_conversion_errors_have_python_types():
    from qavo_vodoziv.model import Element, ElementMetadata

    with pytest.raises(KeyError, match="text"):
        Element.from_dict({"metadata": {}})
    with pytest.raises(KeyError, match="metadata"):
        Element.from_dict({"text": "t"})
    with pytest.raises(TypeError):
        Element.from_dict({"text": "t", "metadata": [1]})
    with pytest.raises(ValueError):  # the record library's validation error
        ElementMetadata(source="s", source_type=1, loaded_datetime="d")
    e = Element(text="t", metadata={"source": "s", "source_type": "pdf", "loaded_datetime": "d", "chunk_id": ""})
    with pytest.raises(AttributeError, match="Missing required metadata field: 'chunk_id'"):
        e.to_chunk()


def test_chunk_conversions_and_subclass_statics():
    from qavo_vodoziv.model import Element
    from qavo_vodoziv.model.element import Chunk

    e = Element(text="t", structure="table", metadata={"source": "s", "source_type": "pdf", "loaded_datetime": "d", "chunk_id": "c"})
    chunk = e.to_chunk()
    assert isinstance(chunk, Chunk) and chunk.id == "c" and chunk.content == "t"
    assert chunk.metadata["structure"] == "table" and chunk.metadata["chunk_id"] == "c"
    back = Element.from_chunk(chunk)
    assert back.structure == "table" and back.metadata.model_dump() == e.metadata.model_dump()

    class Sub(Element):
        pass

    made = Sub.from_list_dict([e.model_dump()])
    assert type(made[0]) is Element
