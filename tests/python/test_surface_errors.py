"""Error types and texts that Python callers catch, and names they import."""
import importlib
import io
import struct
import zlib

import pytest

from qavo_vodoziv.utils import image_utils


def png(width=16, height=16):
    raw = b"".join(b"\x00" + bytes(range(3)) * width for _ in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))


def test_image_errors_are_caught_as_pillows_own():
    from PIL import Image as PIL, UnidentifiedImageError

    assert issubclass(image_utils.UnidentifiedImageError, UnidentifiedImageError)
    assert issubclass(image_utils.UnidentifiedImageError, OSError)
    with pytest.raises(UnidentifiedImageError):
        image_utils.prepare_image_bytes_for_pil(b"not a picture")

    data = png()
    cut = data[: len(data) // 2]
    with pytest.raises(OSError) as pillow:
        PIL.open(io.BytesIO(cut)).load()
    with pytest.raises(OSError) as ours:
        image_utils.prepare_image_bytes_for_pil(cut)
    assert not isinstance(ours.value, UnidentifiedImageError)
    assert str(ours.value) == "image file is truncated" and str(pillow.value).startswith("image file is truncated")
    assert image_utils.prepare_image_bytes_for_pil(data) == data


def test_trim_table_empty_cells_reaching_a_null_cell_is_an_attribute_error():
    from qavo_vodoziv.loader.loader_utils import trim_table_empty_cells

    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'strip'"):
        trim_table_empty_cells([["a", None]])
    assert trim_table_empty_cells([["a", " "], [" ", ""]]) == [["a"]]


def test_guarded_loaders_read_the_source_first():
    from qavo_vodoziv.loader.docx.python_docx_loader import PythonDOCXLoader
    from qavo_vodoziv.loader.pdf.tabula_loader import TabulaLoader
    from qavo_vodoziv.loader.txt.txt_loader import TXTLoader

    for loader in (TabulaLoader(), PythonDOCXLoader()):
        with pytest.raises(KeyError, match="source"):
            loader.load()
        with pytest.raises(KeyError, match="source"):
            loader.load(loaded_elements=[])
    with pytest.raises(TypeError):
        TXTLoader().load()  # no extension guard: Python's own missing-argument error


def test_indexer_names():
    import qavo_vodoziv.indexer.fulltext.fulltext_db_indexer as fulltext
    import qavo_vodoziv.indexer.vector.vector_db_indexer as vector
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    from qavo_vodoziv.indexer.utils import _get_required_params, _get_signature_and_valid_params
    from qavo_vodoziv.indexer.vector import utils

    assert utils.__all__ == ["create_datastore_instance", "redact_em_invoker_kwargs"]
    for module in (fulltext, vector):
        assert issubclass(module.ESNotFoundError, Exception) and module.OSNotFoundError is not module.ESNotFoundError

    def target(a, b=1, *args, c, **kwargs):
        pass

    sig, valid = _get_signature_and_valid_params(target=target)
    assert valid == {"a", "b", "args", "c", "kwargs"}
    assert _get_required_params(signature=sig, valid_params=valid) == {"a", "c"}

    with pytest.raises(ValueError, match="^Invalid parameters for "):
        utils.create_datastore_instance(None, {"nonsense": 1}, SQLiteDataStore)


def test_settings_and_inputs_the_caller_gets_wrong_are_refused_in_python_terms(tmp_path):
    import json

    from qavo_vodoziv.downloader import DirectFileURLDownloader
    from qavo_vodoziv.indexer.graph.utils.schema_validator import validate_kg_schema
    from qavo_vodoziv.loader.google.google_docs_json_loader import GoogleDocsJSONLoader
    from qavo_vodoziv.loader.json.brasko_json_loader import BraskoJSONLoader

    with pytest.raises(ValueError, match="RetryConfig has no field 'max_retry'"):
        DirectFileURLDownloader(retry_config={"max_retry": 0})
    data = tmp_path / "b.json"
    data.write_text(json.dumps({"data": None}))
    with pytest.raises(TypeError, match="^'NoneType' object is not iterable$"):
        BraskoJSONLoader().load(str(data))
    # A non-string allowed type never matches a schema's type; an unhashable one fails as a set would.
    with pytest.raises(ValueError, match=r"not in allowed_entity_types: \['A'\]"):
        validate_kg_schema(kg_validation_schema={"A": ["R"]}, allowed_entity_types=[1])
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        validate_kg_schema(kg_validation_schema={"A": ["R"]}, allowed_entity_types=[["A"]])
    bad = tmp_path / "bad.json"
    bad.write_bytes(b'{"title": "\xff x", "body": {"content": []}}')
    with pytest.raises(UnicodeDecodeError, match="can't decode byte 0xff"):
        GoogleDocsJSONLoader().load(str(bad))
    bom = tmp_path / "bom.json"
    bom.write_bytes(b'\xef\xbb\xbf{"documentId": "x", "body": {"content": []}}')
    with pytest.raises(json.JSONDecodeError, match="Unexpected UTF-8 BOM"):
        GoogleDocsJSONLoader().load(str(bom))


def test_an_image_entry_without_its_content_is_a_missing_key():
    import qavo_vodoziv.data_generator as dg

    class Never:
        def convert(self, source, **kwargs):
            raise AssertionError("not asked")

    element = {"text": "[m1]", "structure": "image",
               "metadata": {"source": "a", "source_type": "pdf", "loaded_datetime": "x", "media": [{"media_id": "m1"}]}}
    with pytest.raises(KeyError, match="media_content"):
        dg.ImageCaptionDataGenerator(image_to_caption=Never()).generate([element])
    element["metadata"]["media"][0]["media_content"] = ""
    with pytest.raises(ValueError, match="Image source is required"):
        dg.ImageCaptionDataGenerator(image_to_caption=Never()).generate([element])


def test_stages_answer_the_records_and_lists_the_caller_gave():
    from qavo_vodoziv.loader.html.nested.dictionary_utils import DictionaryUtils
    from qavo_vodoziv.loader.html.utils.flat_table_utils import FlatTableUtils
    from qavo_vodoziv.model import Element
    from qavo_vodoziv.parser.html.flat.html_flat_parser import HTMLFlatParser
    from qavo_vodoziv.parser.html.nested.html_json_processor import HTMLJsonProcessor

    meta = {"source": "a", "source_type": "html", "loaded_datetime": "x"}
    image = Element(text="[m1]", structure="image", metadata={**meta, "media": [{"media_id": "m1"}]})
    row = Element(text="a | [m1]", metadata={**meta, "html_tags": ["tr"]})
    rows, others = FlatTableUtils().filter_table([row, image])
    assert rows[0] is row and others[0] is image
    table = Element(text="| a | [m1] |", structure="table", metadata=meta)
    copy, images = FlatTableUtils().find_and_update_table_media(table, [row, image])
    assert isinstance(copy, Element) and copy is not table and images[0] is image
    assert copy.metadata.media == [{"media_id": "m1"}] and not hasattr(table.metadata, "media")

    elements = [{"text": "T", "structure": "uncategorized", "metadata": {**meta, "html_tags": ["h1"]}}]
    held = elements[0]["metadata"]
    assert HTMLFlatParser().parse(elements) is elements
    assert elements[0]["structure"] == "heading 1" and elements[0]["metadata"] is held

    processor = HTMLJsonProcessor()
    out = processor.process_item([{"tag": "p", "class": None, "content": [{"tag": "text", "content": "hi"}]}])
    assert all(isinstance(e, Element) for e in out) and out is processor.processor_result

    d = {"a": 1, "b": 2}
    assert DictionaryUtils.put_key_to_bottom(d, "a") is d and list(d) == ["b", "a"]
    assert DictionaryUtils.append_value(d, "c", 1) is d and DictionaryUtils.append_value(d, "c", 2)["c"] == [1, 2]


def test_generators_with_nothing_to_do_answer_the_callers_list():
    from qavo_vodoziv.data_generator.regulation.compliance.id_regulation_compliance_data_generator import (
        IDRegulationComplianceDataGenerator,
    )

    elements = [{"text": "t", "structure": "x", "metadata": {"source": "a", "source_type": "pdf", "loaded_datetime": "x"}}]
    generator = IDRegulationComplianceDataGenerator(model_id="openai/x", concept_extraction_enabled=False,
                                                    obligation_extraction_enabled=False)
    assert generator.generate(elements) is elements


def test_a_router_subclass_logs_under_its_own_name(caplog, tmp_path):
    import logging

    from qavo_vodoziv.orx_router import LoaderRouter

    class MyRouter(LoaderRouter):
        pass

    caplog.set_level(logging.DEBUG)
    router = MyRouter()
    router.route(str(tmp_path / "missing.bin"))
    assert router.logger.name == "MyRouter" and {r.name for r in caplog.records} <= {"MyRouter", "asyncio"}
    assert caplog.records and router.txt_loader is not None and router.image_loader is not None


def test_every_error_kind_is_resolved_and_raised_as_its_class():
    """The Python class of each kind of library error ("ValueError", "module:Class"; the build
    checks that every kind has one): an exception class of that name in that module, raised
    through the translator as an instance of that very class with the error's text."""
    from qavo_vodoziv import _core

    types = _core._error_types()
    listed = dict(types)
    assert len(listed) == len(types) > 30, "each kind has a class of its own"

    for name, cls in listed.items():
        module, _, class_name = name.rpartition(":")
        assert getattr(importlib.import_module(module or "builtins"), class_name) is cls, name
        assert issubclass(cls, BaseException), name
        with pytest.raises(cls) as raised:
            _core._raise_library_error(name, "the text")
        assert type(raised.value) is cls and raised.value.args == ("the text",), name
