"""Error types and texts that Python callers catch, and names they import."""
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
    PIL = pytest.importorskip("PIL.Image")
    from PIL import UnidentifiedImageError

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
