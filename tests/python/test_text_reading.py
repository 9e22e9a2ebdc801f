"""Reading files as text, the same on every road: the command-line host (its exit status, its -v
line and the rows it stores, read with sqlite3) and `qavo_vodoziv.utils.text_reading`; and the
delimited-text loader's error for a file that is not in the encoding it reads."""
import csv
import io
import json
import os
import random
import sqlite3
import subprocess

import pytest

from prerequisites import require

from qavo_vodoziv.utils.text_reading import choose_reading, read_text

HOST = os.environ.get("VODOZIV_PROGRAM", "")

WORDS = ["pump", "tank", "café", "naïve", "Straße", "насос", "резервуар", "مضخة", "خزان", "पंप", "टंकी", "ปั๊มน้ำ",
         "ถังเก็บ", "水泵", "储罐", "ポンプ", "タンク", "펌프", "탱크", "★", "→", "€", "🚰", "💧", "z\u0327", "n\u0300",
         "λόγος", "שלום"]


def multi_script_table():
    """About 1 MB of CSV in UTF-8, words of many scripts in its fields, and in one row of 200 a
    pair of control characters a few words apart."""
    rng = random.Random(3)
    controls = ["\x01", "\x07", "\x1b", "\x00", "\x02"]
    rows = ["id,name,city,note\n"]
    for i in range(14000):
        note = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9)))
        if i % 200 == 123:
            k = i // 200
            note = controls[k % 5] + " ".join(rng.choice(WORDS) for _ in range(3)) + controls[(k + 1) % 5] + " " + note
        rows.append(f"{i},{rng.choice(WORDS)},{rng.choice(WORDS)},\"{note}\"\n")
    return "".join(rows).encode()


CONTROL_TEXT = b"nul\x00byte bell\x07 esc\x1b[31m red\x1b[0m one\x01 two\x02 del\x7f end\n"


def coloured_log(lines=200):
    levels = [("32", "INFO"), ("33", "WARN"), ("31", "ERROR")]
    return "".join(f"2024-06-01 12:{i // 60:02d}:{i % 60:02d} \x1b[{levels[i % 3][0]}m{levels[i % 3][1]}\x1b[0m "
                   f"pump {i} drained the tank\n" for i in range(lines)).encode()


def ingest(path, store):
    require(os.path.isfile(HOST), f"the command-line host (VODOZIV_PROGRAM={HOST!r})")
    return subprocess.run([HOST, "ingest", str(path), "--store", str(store), "-v"], capture_output=True, text=True)


def search(store, query):
    return subprocess.run([HOST, "search", str(store), query, "--limit", "5"], capture_output=True, text=True).stdout


def stored(store):
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
        return [row[0] for row in db.execute("SELECT content FROM chunks ORDER BY file_id, ord")]


def line_of(out, name):
    """The line of the host's output that names `name` (by its path, or its path in a folder)."""
    return next((line for line in out.splitlines() if name + ": " in line), "")


@pytest.mark.parametrize("name, data, words", [
    ("big.csv", multi_script_table(), ["насос", "ปั๊มน้ำ", "펌프", "🚰", "z\u0327", "Straße"]),
    ("controls.txt", CONTROL_TEXT, ["nul\x00byte bell\x07 esc\x1b[31m red\x1b[0m one\x01 two\x02 del\x7f end"]),
    ("colour.log", coloured_log(), ["\x1b[32mINFO\x1b[0m pump 0 drained the tank", "pump 199 drained the tank"]),
], ids=["big.csv", "controls.txt", "colour.log"])  # pytest puts a test's id in the children's environment
def test_utf8_is_read_as_utf8_with_its_own_control_characters(tmp_path, name, data, words):
    path = tmp_path / name
    path.write_bytes(data)
    assert read_text(path) == data.decode()
    assert choose_reading(path) == {
        "encoding": "utf-8", "parts": [{"encoding": "utf-8", "start": 0, "end": len(data), "replaced": 0, "guess": None}],
        "left_out": []}
    store = tmp_path / "s.db"
    run = ingest(path, store)
    assert run.returncode == 0, run.stdout + run.stderr
    assert line_of(run.stdout, name).endswith("; read as utf-8"), run.stdout
    assert "indexed 1 of 1 file(s)" in run.stdout
    rows = "\n".join(stored(store))
    for word in words:
        assert word in rows
    assert name in search(store, "tank" if name != "controls.txt" else "bell")


# Letters of 47 Unicode blocks: Latin and its extensions, IPA, Greek, Cyrillic, Armenian, Hebrew,
# Arabic, Syriac, Thaana, NKo, Samaritan, Indic scripts, Sinhala, Thai, Lao, Tibetan, Myanmar,
# Georgian, Hangul Jamo, Ethiopic, Cherokee, Canadian syllabics, Runic, Khmer, Mongolian, Greek
# Extended, letterlike symbols, arrows, mathematical operators, kana, CJK, Hangul, pictographs.
BLOCKS = [(0x41, 0x5A), (0xC0, 0xFF), (0x100, 0x17F), (0x180, 0x24F), (0x250, 0x2AF), (0x370, 0x3FF), (0x400, 0x4FF),
          (0x500, 0x52F), (0x531, 0x556), (0x5D0, 0x5EA), (0x620, 0x64A), (0x710, 0x72F), (0x780, 0x7A5), (0x7CA, 0x7EA),
          (0x800, 0x815), (0x905, 0x939), (0x985, 0x9B9), (0xA05, 0xA39), (0xA85, 0xAB9), (0xB05, 0xB39), (0xB85, 0xBB9),
          (0xC05, 0xC39), (0xC85, 0xCB9), (0xD05, 0xD39), (0xD85, 0xDC6), (0xE01, 0xE30), (0xE81, 0xEAE), (0xF40, 0xF6C),
          (0x1000, 0x102A), (0x10A0, 0x10FF), (0x1100, 0x1159), (0x1200, 0x135A), (0x13A0, 0x13F4), (0x1401, 0x166C),
          (0x16A0, 0x16EA), (0x1780, 0x17B3), (0x1820, 0x1877), (0x1E00, 0x1EFF), (0x1F00, 0x1FBC), (0x2100, 0x214F),
          (0x2190, 0x21FF), (0x2200, 0x22FF), (0x3041, 0x3096), (0x30A1, 0x30FA), (0x4E00, 0x9FFF), (0xAC00, 0xD7A3),
          (0x1F300, 0x1F5FF)]
C0 = "\x1c\x08\x05\x0f\r\x14\x02\t\x01\x03\x04\x06\x07\x0b\x0c\x0e\x10\x11\x12\x13\x15\x16\x17\x18\x19\x1b\x1d\x1e\x1f"


def odd_controls_table(seed=1, rows=4200):
    """About 1.2 MB of CSV in UTF-8, no zero byte in it: quoted fields of words of letters of 47
    Unicode blocks with, after one word in seven, a short run of C0 controls (carriage returns
    and double quotes among them, as CSV quotes them)."""
    rng = random.Random(seed)

    def word():
        lo, hi = rng.choice(BLOCKS)
        return "".join(chr(rng.randint(lo, hi)) for _ in range(rng.randint(2, 9)))

    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n", quoting=csv.QUOTE_NONNUMERIC)
    writer.writerow(["id", "name", "note"])
    for i in range(rows):
        note = []
        for _ in range(rng.randint(3, 30)):
            note.append(word())
            if rng.random() < 1 / 7:
                note.append("".join(rng.choice(C0 + '"') for _ in range(rng.randint(1, 9))))
        writer.writerow([i, word(), " ".join(note)])
    return out.getvalue().encode()


def stored_table(store):
    """The table the host kept of a delimited-text file: the rows in its first chunk's metadata."""
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
        for (metadata,) in db.execute("SELECT metadata FROM chunks ORDER BY file_id, ord"):
            table = json.loads(metadata).get("raw_table")
            if table is not None:
                return table
    return None


def test_a_utf8_table_with_runs_of_control_characters_is_read_whole_as_utf8(tmp_path):
    data = odd_controls_table()
    assert b"\x00" not in data and len(data) > 1_000_000
    path = tmp_path / "big_odd.csv"
    path.write_bytes(data)
    assert choose_reading(path)["parts"] == [
        {"encoding": "utf-8", "start": 0, "end": len(data), "replaced": 0, "guess": None}]
    assert read_text(path) == data.decode()
    store = tmp_path / "s.db"
    run = ingest(path, store)
    assert run.returncode == 0, run.stdout + run.stderr
    assert line_of(run.stdout, "big_odd.csv").endswith("; read as utf-8"), run.stdout
    rows = list(csv.reader(io.StringIO(data.decode(), newline="")))
    assert len(rows) == 4201 and {len(row) for row in rows} == {3}
    assert stored_table(store) == rows


JAPANESE = ("東京都は日本の首都であり、世界でも有数の大都市です。多くの人々が毎日電車で通勤しています。"
            "会議の資料は来週の月曜日までに提出してください。\n")
CHINESE = "北京是中华人民共和国的首都，也是全国的政治和文化中心。每天都有很多人乘坐地铁上班。请在下周一之前提交会议的材料。\n"
TAIWANESE = "臺北是臺灣的政治與經濟中心，每天都有許多人搭乘捷運上班。請在下週一之前提交會議的資料，謝謝大家的合作與支持。\n"
KOREAN = "서울은 대한민국의 수도이며 세계적인 대도시입니다. 많은 사람들이 매일 지하철로 출근합니다. 회의 자료는 다음 주 월요일까지 제출해 주십시오.\n"
RUSSIAN = ("Москва является столицей Российской Федерации и крупнейшим городом страны. Пожалуйста, отправьте "
           "материалы совещания до следующего понедельника.\n")


# The code pages the six files came in (read as Windows' form of Shift-JIS and EUC-KR, and Big5
# as Big5-HKSCS, which hold the standard's characters and more), and a word of each to search for.
@pytest.mark.parametrize("name, text, codec, said, word", [
    ("japanese.txt", JAPANESE, "shift_jis", "cp932", "東京都は日本の首都であり"),
    ("chinese.txt", CHINESE, "gb18030", "gb18030", "北京是中华人民共和国的首都"),
    ("taiwanese.txt", TAIWANESE, "big5", "big5hkscs", "臺北是臺灣的政治與經濟中心"),
    ("korean.csv", "도시,설명\n" + KOREAN.replace(". ", ",", 1), "euc_kr", "cp949", "대한민국의"),
    ("koi8.txt", RUSSIAN, "koi8_r", "koi8-r", "столицей"),
    ("windows.txt", RUSSIAN, "cp1251", "cp1251", "столицей"),
], ids=lambda value: value if isinstance(value, str) and len(value) < 40 else None)
def test_texts_in_the_code_pages_people_still_have_are_read_in_them(tmp_path, name, text, codec, said, word):
    path = tmp_path / name
    text = text * 3
    path.write_bytes(text.encode(codec))
    assert read_text(path) == text
    reading = choose_reading(path)
    assert reading["encoding"] == said and reading["parts"][0]["guess"] is None
    store = tmp_path / "s.db"
    run = ingest(path, store)
    assert run.returncode == 0, run.stdout + run.stderr
    assert line_of(run.stdout, name).endswith("; read as " + said), run.stdout
    assert word in "\n".join(stored(store))
    assert name in search(store, word), search(store, word)


# Feeds and pages in code pages, declared or not, are stored as their text and found by their
# words: a feed's declaration is its reading, sure however short its text; a page that declares
# nothing, or a charset that does not decode it, is read in the code page its bytes show.
def test_feeds_and_pages_in_code_pages_are_stored_as_their_text(tmp_path):
    files = {
        "feed.xml": ('<?xml version="1.0" encoding="Shift_JIS"?><rss><title>東京の天気</title></rss>\n', "shift_jis"),
        "undeclared.html": (f"<html><body><p>{RUSSIAN}</p></body></html>\n", "koi8_r"),
        "misdeclared.html": (f'<html><head><meta charset="utf-8"></head><body><p>{KOREAN}</p></body></html>\n', "euc_kr"),
    }
    folder = tmp_path / "docs"
    folder.mkdir()
    for name, (text, codec) in files.items():
        (folder / name).write_bytes(text.encode(codec))
    store = tmp_path / "s.db"
    run = ingest(folder, store)
    assert run.returncode == 0, run.stdout + run.stderr
    assert line_of(run.stdout, "feed.xml").endswith("; read as cp932"), run.stdout
    assert "U+FFFD" not in run.stdout + run.stderr and "guess" not in run.stdout, run.stdout
    rows = "\n".join(stored(store))
    for name, word in [("feed.xml", "東京の天気"), ("undeclared.html", "столицей"), ("misdeclared.html", "대한민국의")]:
        assert word in rows, rows
        assert name in search(store, word), search(store, word)


SENTENCE = "Съешь же ещё этих мягких французских булок, да выпей чаю.\n"


# A sentence repeated is read in its code page, sure: every other reading garbles its words.
@pytest.mark.parametrize("codec, said", [("koi8_r", "koi8-r"), ("cp1251", "cp1251")])
def test_a_russian_sentence_repeated_is_read_in_its_code_page(tmp_path, codec, said):
    path = tmp_path / f"{codec}.txt"
    path.write_bytes((SENTENCE * 30).encode(codec))
    assert read_text(path) == SENTENCE * 30
    assert choose_reading(path)["encoding"] == said
    store = tmp_path / "s.db"
    run = ingest(path, store)
    assert run.returncode == 0, run.stdout + run.stderr
    assert line_of(run.stdout, path.name).endswith("; read as " + said), run.stdout
    assert path.name in search(store, "французских")


def test_western_texts_wide_texts_and_short_texts_are_read_as_before(tmp_path):
    french = "Le café crème est servi à la terrasse, près de l'église. « Très bien », répondit-il.\n" * 3
    cases = [
        ("french.txt", french.encode("cp1252"), "cp1252", french),
        # A byte cp1252 leaves undefined, which Arabic cp1256 reads as a letter: a guess.
        ("latin1.txt", ("Caf\u00e9 \u00e0 la gare \u0081 " + french).encode("latin-1", "replace"),
         "latin-1 (a guess: its bytes do not tell its code page clearly)", None),
        ("wide.txt", RUSSIAN.encode("utf-16-le"), "utf-16-le", RUSSIAN),
        ("marked.txt", RUSSIAN.encode("utf-16"), "utf-16", RUSSIAN),
        ("short.txt", "Caf\u00e9 cr\u00e8me\n".encode("cp1252"),
         "cp1252 (a guess: too few bytes beyond ASCII to tell its code page)", "Caf\u00e9 cr\u00e8me\n"),
        ("bom.txt", "\ufeff".encode() + french.encode(), "utf-8-sig", french),
    ]
    for name, data, said, text in cases:
        (tmp_path / name).write_bytes(data)
        assert choose_reading(tmp_path / name)["encoding"] == said, name
        if text is not None:
            assert read_text(tmp_path / name) == text, name
    store = tmp_path / "s.db"
    run = ingest(tmp_path, store)
    assert run.returncode == 0, run.stdout + run.stderr
    for name, _, said, _ in cases:
        assert line_of(run.stdout, name).endswith("; read as " + said), run.stdout
    rows = stored(store)
    assert not any("\ufeff" in row for row in rows)
    assert sum("Le café crème est servi" in row for row in rows) >= 3


def test_a_csv_not_in_the_loaders_encoding_names_the_keyword_that_reads_it(tmp_path):
    from qavo_vodoziv.loader.csv import PandasLoader

    path = tmp_path / "latin1.csv"
    path.write_bytes("name,city\nJos\u00e9,S\u00e3o Paulo\n".encode("latin-1"))
    with pytest.raises(UnicodeDecodeError) as raised:
        PandasLoader().load(str(path))
    assert raised.value.encoding == "utf-8" and raised.value.start == 13
    assert "the file is not utf-8: name its encoding with the encoding= keyword" in str(raised.value)
    assert PandasLoader().load(str(path), encoding="latin-1")[0]["metadata"]["raw_table"][1] == ["José", "São Paulo"]


def test_files_in_code_pages_read_alike_by_hosts_running_at_once(tmp_path):
    """Four hosts at once, each ingesting the same folder of texts in twelve code pages into a
    store of its own, each with its own models loaded and its own workers: the same readings
    (-v) and the same stored rows as one host alone."""
    sentences = json.load(open(os.path.join(os.environ["QAVO_SOURCE_DIR"], "tests/fixtures/text/sentences.json"),
                               encoding="utf-8"))
    folder = tmp_path / "texts"
    folder.mkdir()
    for language, codec in [("ja", "cp932"), ("ko", "johab"), ("zh_TW", "big5"), ("ru", "koi8_r"), ("uk", "cp1125"),
                            ("el", "cp737"), ("he", "cp862"), ("ar", "cp1256"), ("pl", "cp852"), ("tr", "cp1254"),
                            ("de", "mac_roman"), ("lt", "cp775")]:
        held = []
        for s in sentences[language]:
            try:
                s.encode(codec)
                held.append(s)
            except UnicodeEncodeError:
                pass
        (folder / f"{language}-{codec}.txt").write_bytes("\n".join(held).encode(codec))

    def readings(out):
        return sorted(line.split("; read as ", 1)[1] for line in out.splitlines() if "; read as " in line)

    require(os.path.isfile(HOST), f"the command-line host (VODOZIV_PROGRAM={HOST!r})")
    alone = ingest(folder, tmp_path / "alone.db")
    assert alone.returncode == 0, alone.stdout + alone.stderr
    runs = [subprocess.Popen([HOST, "ingest", str(folder), "--store", str(tmp_path / f"at_once{i}.db"), "-v"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for i in range(4)]
    for i, run in enumerate(runs):
        out, err = run.communicate(timeout=300)
        assert run.returncode == 0, out + err
        assert readings(out) == readings(alone.stdout) and len(readings(out)) == 12
        assert stored(tmp_path / f"at_once{i}.db") == stored(tmp_path / "alone.db")
