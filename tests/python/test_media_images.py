"""Pictures as Pillow reads them (Pillow as the oracle), and the bounds on what one may decode to."""

import base64
import io
import logging
import struct

import pytest
from PIL import Image

import qavo_vodoziv.loader.image as image_pkg
import qavo_vodoziv.parser.image as parser_image_pkg
from qavo_vodoziv.utils.media_limits import get_media_limits, set_media_limits


def _picture(size=(24, 16)):
    im = Image.new("RGB", size, (200, 30, 40))
    im.paste((10, 220, 90), (0, 0, size[0] // 2, size[1] // 2))
    return im


def _media(element):
    return base64.b64decode(element["metadata"]["media"][0]["media_content"])


@pytest.mark.parametrize(
    "name, fmt, mode",
    [("a.ppm", "PPM", "RGB"), ("a.pgm", "PPM", "L"), ("a.pbm", "PPM", "1"), ("a.tga", "TGA", "RGB"),
     ("a.pcx", "PCX", "RGB"), ("a.ico", "ICO", "RGB"), ("a.bmp", "BMP", "RGB"), ("a.sgi", "SGI", "RGB"),
     ("a.tif", "TIFF", "RGB"), ("a.jp2", "JPEG2000", "RGB")])
def test_single_frame_formats_pillow_opens_load_as_their_own_bytes(tmp_path, name, fmt, mode):
    path = tmp_path / name
    _picture().convert(mode).save(path, fmt)
    elements = image_pkg.ImageLoader().load(str(path))
    assert len(elements) == 1 and _media(elements[0]) == path.read_bytes()
    # The parsers decode it too: normalised to PNG, it shows the same picture.
    png = parser_image_pkg.ImageMIMENormalizationParser(target_mime_type="image/png").parse(elements)
    shown = Image.open(io.BytesIO(_media(png[0])))
    oracle = Image.open(path)
    assert shown.size == oracle.size
    corner = (oracle.size[0] - 2, oracle.size[1] - 2)
    assert shown.convert("RGB").getpixel(corner) == pytest.approx(oracle.convert("RGB").getpixel(corner), abs=3)


def _apng(path, default_image):
    frames = [Image.new("RGBA", (8, 6), colour) for colour in [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 128)]]
    frames[0].save(path, "PNG", save_all=True, append_images=frames[1:], default_image=default_image,
                   disposal=[0, 1, 0], blend=[0, 0, 1])
    return Image.open(path)


@pytest.mark.parametrize("default_image", [False, True])
def test_animated_png_frames_are_split_as_pillow_shows_them(tmp_path, default_image):
    path = tmp_path / "anim.png"
    oracle = _apng(path, default_image)
    elements = image_pkg.ImageLoader().load(str(path))
    assert len(elements) == oracle.n_frames == 3
    for index, element in enumerate(elements):
        oracle.seek(index)
        expected = oracle.convert("RGBA")
        got = Image.open(io.BytesIO(_media(element)))
        assert got.format == "PNG" and got.size == (8, 6)
        assert got.convert("RGBA").getpixel((3, 3)) == pytest.approx(expected.getpixel((3, 3)), abs=2), index


def test_truncated_jpeg_is_refused_naming_the_file(tmp_path):
    buffer = io.BytesIO()
    Image.effect_noise((64, 64), 64).convert("RGB").save(buffer, "JPEG")  # mostly scan data
    path = tmp_path / "cut.jpg"
    path.write_bytes(buffer.getvalue()[: len(buffer.getvalue()) * 2 // 3])
    with pytest.raises(OSError):
        Image.open(path).load()
    with pytest.raises(OSError, match=r"Cannot load '.*cut\.jpg': image file is truncated"):
        image_pkg.ImageLoader().load(str(path))


def test_frames_and_pixels_over_their_limits_raise_naming_the_setting(tmp_path):
    path = tmp_path / "many.gif"
    frames = [Image.new("P", (4, 4), i % 200) for i in range(60)]
    frames[0].save(path, "GIF", save_all=True, append_images=frames[1:])
    assert len(image_pkg.ImageLoader().load(str(path))) == 60
    with pytest.raises(ValueError, match=r"many\.gif': the image has 60 frames \(limit max_frames=50;"):
        image_pkg.ImageLoader().load(str(path), max_frames=50)
    # An animation longer than the decoder reads is counted whole and never cut unsaid.
    long = tmp_path / "long.gif"
    frames = [Image.new("P", (1, 1), i % 200) for i in range(4200)]
    frames[0].save(long, "GIF", save_all=True, append_images=frames[1:])
    with pytest.raises(ValueError, match=r"long\.gif': the image has 4200 frames \(limit max_frames=1000;"):
        image_pkg.ImageLoader().load(str(long))
    with pytest.raises(OSError, match="4200 frames, more than the 4097 its decoder reads"):
        image_pkg.ImageLoader().load(str(long), max_frames=5000)
    big = tmp_path / "big.png"
    Image.new("L", (300, 200)).save(big)
    with pytest.raises(ValueError, match=r"60000 pixels\) exceeds limit of 50000 pixels.*max_pixels=50000"):
        image_pkg.ImageLoader().load(str(big), max_pixels=50000)
    before = get_media_limits()
    try:
        set_media_limits(max_pixels=50000)
        with pytest.raises(ValueError, match="max_pixels=50000"):
            image_pkg.ImageLoader().load(str(big))
        with pytest.raises(ValueError, match="greater than 0"):
            set_media_limits(max_frames=0)
    finally:
        set_media_limits(**before)
    assert get_media_limits() == before


def _tiff_header(width, height):
    """A gray TIFF that declares width x height pixels in one strip and holds 16 bytes of them."""
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 122),
               (277, 3, 1), (278, 4, height), (279, 4, 16)]
    ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", t, k, 1, v) for t, k, v in entries)
    return b"II*\x00" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + bytes(16)


def test_a_huge_declared_picture_is_refused_before_it_is_decoded(tmp_path, caplog):
    huge = _tiff_header(13000, 13000)  # 2.2 GB once decoded, 138 bytes here
    path = tmp_path / "huge.tif"
    path.write_bytes(huge)
    with pytest.raises(ValueError, match=r"169000000 pixels\) exceeds limit of 89478485 pixels.*max_pixels="):
        image_pkg.ImageLoader().load(str(path))
    # The small-image filter keeps such a picture undecoded and says why.
    element = {"text": "[m]", "structure": "image", "metadata": {
        "source": "p", "source_type": "html", "loaded_datetime": "2026-01-01 00:00:00",
        "media": [{"media_id": "m", "media_type": "image", "media_content": base64.b64encode(huge).decode(),
                   "media_content_type": "base64"}]}}
    with caplog.at_level(logging.WARNING):
        kept = parser_image_pkg.ImagePlainSmallFilterParser().parse([element])
    assert len(kept) == 1
    assert any("max_pixels=" in r.getMessage() for r in caplog.records)
