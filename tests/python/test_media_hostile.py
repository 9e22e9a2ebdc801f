"""Crafted media that claim far more than they hold, each loaded in a child process with a memory
limit and a time-out: every one ends in a clear error naming its limit, never a signal, and no
child's peak resident memory reaches 1.5 GB."""

import os
import resource
import struct
import subprocess
import sys
import tempfile
import textwrap
import zlib

import pytest
from PIL import Image

import hostile

PEAK_LIMIT_KB = 1536 * 1024


def _run_child(code, tmp_path, timeout=hostile.TIMEOUT):
    """Runs `code` in a child Python under a 6 GB address-space limit; answers its output."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))

    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p)
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], cwd=tmp_path, env=env, stdout=out,
                                stderr=err, text=True, preexec_fn=limit)
        _, usage, timed_out = hostile.wait_with_usage(proc, timeout)
        out.seek(0)
        err.seek(0)
        output, errors = out.read(), err.read()
    assert not timed_out, f"the child ran for more than {timeout} s: {errors[-2000:]}"
    assert proc.returncode == 0, f"child ended with {proc.returncode}: {errors[-2000:]}"
    assert usage.ru_maxrss < PEAK_LIMIT_KB, f"the child peaked at {usage.ru_maxrss // 1024} MB"
    return output


def _expect(call):
    return f"""
    try:
        {call}
        print("NO ERROR")
    except Exception as e:
        print(type(e).__name__ + ": " + str(e))
    """


def _png_header(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")


def _tiff_header(width, height):
    entries = [(256, 4, width), (257, 4, height), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, 122),
               (277, 3, 1), (278, 4, height), (279, 4, 16)]
    ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", t, k, 1, v) for t, k, v in entries)
    return b"II*\x00" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + bytes(16)


def _gst(*pipeline):
    subprocess.run(["gst-launch-1.0", "-q", *pipeline], check=True, timeout=hostile.TIMEOUT, capture_output=True)


def _huge_jpeg_avi(path):
    """A motion-JPEG AVI whose pictures claim 65,000 x 65,000 gray pixels."""
    _gst("videotestsrc", "num-buffers=3", "!", "video/x-raw,format=GRAY8,width=16,height=16,framerate=5/1", "!",
         "jpegenc", "!", "avimux", "!", "filesink", f"location={path}")
    data = bytearray(path.read_bytes())
    at = data.find(b"\xff\xc0")
    while at >= 0:
        struct.pack_into(">HH", data, at + 5, 65000, 65000)
        at = data.find(b"\xff\xc0", at + 2)
    path.write_bytes(bytes(data))


LOADER = "from qavo_vodoziv.loader.image import ImageLoader; "
VIDEO = "from qavo_vodoziv.loader.video import video_loader_utils as v; "

CASES = [
    ("avi_65000", _huge_jpeg_avi, "huge.avi", VIDEO + "v.extract_video_frame_at_timestamp('huge.avi', [0.0])",
     r"ValueError: Cannot load 'huge.avi': its video frames are 65000 x 65000 pixels \(limit max_pixels="),
    ("tiff_13000", lambda p: p.write_bytes(_tiff_header(13000, 13000)), "huge.tif", LOADER + "ImageLoader().load('huge.tif')",
     r"ValueError: .*169000000 pixels\) exceeds limit .*max_pixels="),
    ("png_100000", lambda p: p.write_bytes(_png_header(100000, 100000)), "huge.png", LOADER + "ImageLoader().load('huge.png')",
     r"ValueError: .*10000000000 pixels\) exceeds limit .*max_pixels="),
    ("gif_6000", lambda p: [Image.new("P", (1, 1), i % 200) for i in range(6000)][0].save(
        p, "GIF", save_all=True, append_images=[Image.new("P", (1, 1), i % 200) for i in range(1, 6000)]),
     "many.gif", LOADER + "ImageLoader().load('many.gif')",
     r"ValueError: Cannot load 'many.gif': the image has 6000 frames \(limit max_frames=1000;"),
    ("flac_7h", lambda p: _gst("audiotestsrc", "wave=silence", "num-buffers=3100", "samplesperbuffer=65536", "!",
                               "audio/x-raw,rate=8000,channels=1", "!", "flacenc", "!", "filesink", f"location={p}"),
     "silence.flac", VIDEO + "v.convert_video_to_audio_bytes('silence.flac')",
     r"ValueError: Cannot load 'silence.flac': its sound track decodes to more than 172800000 samples "
     r"\(limit max_audio_samples=172800000;"),
]


@pytest.mark.parametrize("name, make, file_name, call, expected", CASES, ids=[c[0] for c in CASES])
def test_crafted_media_end_in_a_clear_error_within_bounds(tmp_path, name, make, file_name, call, expected):
    import re

    make(tmp_path / file_name)
    assert (tmp_path / file_name).stat().st_size < 3 << 20
    out = _run_child(_expect(call), tmp_path)
    assert re.search(expected, out), out
