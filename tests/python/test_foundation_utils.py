"""Python contract of qavo_vodoziv.utils and the core records."""
import json
import struct
import zlib

import pytest


def test_file_utils_round_trip(tmp_path):
    from qavo_vodoziv.utils import file_utils

    data = [{"text": "caf\u00e9", "n": 1.0}]
    path = file_utils.save_to_json(data, str(tmp_path / "a" / "b"), "page")
    assert path == file_utils.create_full_path(str(tmp_path / "a" / "b"), "page", "json")
    with open(path, encoding="utf-8") as f:
        assert f.read() == json.dumps(data, indent=4)
    assert file_utils.read_json_file(path) == data
    with pytest.raises(FileNotFoundError):
        file_utils.save_file("x", str(tmp_path / "missing" / "f.txt"))


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def test_image_bytes_preparation():
    from qavo_vodoziv.utils.image_utils import PNG_SIGNATURE, UnidentifiedImageError, prepare_image_bytes_for_pil

    ihdr = _chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0))
    body = _chunk(b"IDAT", zlib.compress(b"\x00\x7f")) + _chunk(b"IEND", b"")
    good = PNG_SIGNATURE + ihdr + body
    assert prepare_image_bytes_for_pil(good) is good
    bad = PNG_SIGNATURE + ihdr + _chunk(b"zTXt", b"Comment\x00\x01junk") + body
    assert prepare_image_bytes_for_pil(bad) == good
    with pytest.raises(UnidentifiedImageError) as info:
        prepare_image_bytes_for_pil(b"not an image")
    assert isinstance(info.value, OSError)


def test_core_records():
    from qavo_vodoziv.platform.qavo_core.schema import Chunk, Media, MediaContentType, MediaType

    media = Media.create(MediaType.IMAGE, "QUJD", MediaContentType.BASE64)
    dumped = media.model_dump()
    assert list(dumped) == ["media_id", "media_type", "media_content", "media_content_type"]
    assert dumped["media_id"].startswith("image_") and dumped["media_content_type"] == "base64"
    chunk = Chunk(content="c", metadata={"a": 1}, id="x")
    assert (chunk.content, chunk.metadata, chunk.id) == ("c", {"a": 1}, "x")
