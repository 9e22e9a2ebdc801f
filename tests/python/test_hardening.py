"""Hostile input through the Python face: decoding errors with Python's arguments, embedded
NUL bytes, paths that are no files, long YAML cells, and Ctrl-C during C++ work."""

import os
import signal
import threading

import pytest

from qavo_vodoziv.chunker.table import YAML, TableChunker
from qavo_vodoziv.loader.csv import PandasLoader
from qavo_vodoziv.loader.txt import TXTLoader
from qavo_vodoziv.loader.xlsx import OpenpyxlLoader


def test_decode_errors_carry_pythons_five_arguments(tmp_path):
    data = b"a" * 9000 + b"\xe9x"
    path = tmp_path / "t.txt"
    path.write_bytes(data)
    with pytest.raises(UnicodeDecodeError) as info:
        TXTLoader().load(str(path))
    expected = None
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        expected = e
    got = info.value
    assert (got.encoding, got.start, got.end, got.reason) == (
        expected.encoding, expected.start, expected.end, expected.reason)
    assert got.object == data
    assert str(got) == str(expected)
    assert got.__notes__ == [f"while reading '{path}'"]


def test_embedded_null_bytes_are_refused_as_open_refuses_them(tmp_path):
    (tmp_path / "a").write_text("secret")
    with pytest.raises(ValueError, match="^embedded null byte$"):
        PandasLoader().load(str(tmp_path / "a") + "\x00.csv")
    with pytest.raises(ValueError, match="^embedded null byte$"):
        TXTLoader().is_text_file(str(tmp_path / "a") + "\x00.txt")


def test_paths_that_are_no_regular_files(tmp_path):
    fifo = tmp_path / "p.csv"
    os.mkfifo(fifo)
    with pytest.raises(OSError, match="Not a regular file"):
        PandasLoader().load(str(fifo))
    link = tmp_path / "zero.xlsx"
    link.symlink_to("/dev/zero")
    with pytest.raises(OSError, match="Not a regular file"):
        OpenpyxlLoader().load(str(link))
    # The text loader keeps its fixed message; the reason is the cause.
    with pytest.raises(ValueError, match="^File is not a text file.$") as info:
        TXTLoader().load(str(fifo))
    assert isinstance(info.value.__cause__, OSError)
    with pytest.raises(ValueError) as info:
        TXTLoader().load(str(tmp_path / "missing.txt"))
    assert isinstance(info.value.__cause__, FileNotFoundError)


def test_limits_can_be_raised():
    assert PandasLoader().max_columns == 16384
    assert PandasLoader(max_columns=10, max_cells=20).max_cells == 20
    assert OpenpyxlLoader(max_text_bytes=5).max_text_bytes == 5


def test_yaml_table_of_a_very_long_number(tmp_path):
    digits = "1" * 40000
    path = tmp_path / "n.csv"
    path.write_text("a,b\n" + digits + ",x\n")
    table = PandasLoader().load(str(path))
    chunks = TableChunker(table_format=YAML).chunk(table)
    text = "".join(c["text"] for c in chunks)
    assert digits[:1000] in text


def test_ctrl_c_stops_a_long_load(tmp_path):
    path = tmp_path / "big.csv"
    path.write_bytes(b"a,b\n" + b"1,2\n" * 2_000_000)
    go = threading.Event()

    def ring():
        go.wait()
        os.kill(os.getpid(), signal.SIGINT)

    ringer = threading.Thread(target=ring)
    ringer.start()
    result = None
    try:
        go.set()
        result = PandasLoader().load(str(path), sep=",")
    except KeyboardInterrupt:
        pass
    finally:
        ringer.join()
    assert result is None
    # The next call is not stopped by the Ctrl-C already reported.
    (tmp_path / "small.csv").write_bytes(b"a,b\n1,2\n")
    assert len(PandasLoader().load(str(tmp_path / "small.csv"), sep=",")) == 1
