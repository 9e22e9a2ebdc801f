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


def test_text_reading_reads_each_part_in_its_own_encoding(tmp_path):
    from qavo_vodoziv.utils.text_reading import choose_reading, read_text

    russian = "Привет, мир. Это проверка текста на русском языке, без метки порядка байтов.\n" * 4
    appended = "Appended plain output about frogs and zebras.\n" * 3
    mixed = tmp_path / "mixed.log"
    mixed.write_bytes(russian.encode("utf-16-le") + appended.encode())
    assert read_text(mixed) == russian + appended
    split = len(russian.encode("utf-16-le"))
    assert choose_reading(str(mixed)) == {
        "encoding": f"utf-16-le to byte {split}, then utf-8",
        "parts": [{"encoding": "utf-16-le", "start": 0, "end": split, "replaced": 0, "guess": None},
                  {"encoding": "utf-8", "start": split, "end": split + len(appended), "replaced": 0, "guess": None}],
        "left_out": [],
    }
    # 16-bit readings whose zero bytes fall as UTF-16's do are no text in any encoding.
    readings = tmp_path / "readings.dat"
    readings.write_bytes(struct.pack("<4000h", *[40 + (i * 37) % 211 for i in range(4000)]))
    assert choose_reading(readings) is None
    with pytest.raises(ValueError) as raised:
        read_text(readings)
    assert str(raised.value) == (f"no encoding reads {readings} as text: its zero bytes fall at every other byte, as in "
                                 "UTF-16, but it reads as no text in UTF-16 or UTF-32")
    # Past the first 64 KB, a stretch no encoding reads is left out, and a warning says which.
    text = "Line of a plain log about the tank.\n" * 2000
    damaged = tmp_path / "damaged.log"
    damaged.write_bytes(text.encode() + struct.pack("<3000h", *[(i * 7919) % 60000 - 30000 for i in range(3000)]) + text.encode())
    with pytest.warns(UserWarning, match=r"damaged\.log: bytes \d+ to \d+ read as no text in any encoding and were left out"):
        read = read_text(damaged)
    assert read.startswith(text) and read.endswith(text)
    with pytest.raises(FileNotFoundError):
        read_text(tmp_path / "missing.txt")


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
