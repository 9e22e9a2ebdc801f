"""Words of scripts written without spaces and of coloured logs: the host and the Python store
answer alike, and plain SQLite (Python's sqlite3 and the sqlite3 shell, no extension loaded)
reads every table of the store and runs a MATCH on its full-text table."""
import os
import re
import shutil
import sqlite3
import subprocess

from prerequisites import require

from qavo_vodoziv.indexer.stores import SQLiteDataStore

HOST = os.environ.get("VODOZIV_PROGRAM", "")

TEXTS = {
    "tokyo.txt": "東京タワーは東京都港区にある電波塔です。私は毎日コーヒーを飲みます。\n",
    "beijing.txt": "北京是中国的首都，长城在北京附近。\n",
    "thai.txt": "ภาษาไทยที่ใช้ในประเทศไทย\n",
    # Three Thai words that differ by their marks alone: forest, aunt, throw.
    "forest.txt": "ป่า\n",
    "aunt.txt": "ป้า\n",
    "throw.txt": "ปา\n",
    "app.log": "2024-06-01 12:00:01 \x1b[33mWARN\x1b[0m worker started\n"
               "2024-06-01 12:00:02 \x1b[1;31mERROR\x1b[0m disk full\n",
}


def test_the_host_and_python_find_the_same_words_and_plain_sqlite_reads_the_store(tmp_path):
    require(os.path.isfile(HOST), f"the command-line host (VODOZIV_PROGRAM={HOST!r})")
    docs = tmp_path / "docs"
    docs.mkdir()
    for name, text in TEXTS.items():
        (docs / name).write_bytes(text.encode())
    store = tmp_path / "s.db"
    subprocess.run([HOST, "ingest", str(docs), "--store", str(store)], check=True, capture_output=True, timeout=120)

    for word, source in [("タワー", "tokyo.txt"), ("コーヒー", "tokyo.txt"), ("首都", "beijing.txt"), ("ใช้", "thai.txt"),
                         ("WARN", "app.log"), ("ERROR", "app.log"), ("ป่า", "forest.txt"), ("ป้า", "aunt.txt"),
                         ("ปา", "throw.txt")]:
        out = subprocess.run([HOST, "search", str(store), word], check=True, capture_output=True, text=True, timeout=60).stdout
        host = re.findall(r"^\d+\. (\S+)", out, re.M)
        python = [os.path.basename(h["metadata"]["source"]) for h in SQLiteDataStore(db_path=str(store), read_only=True).search(word)]
        assert host == python == [source], (word, out)
    # The stored text is the file's, colour codes and all.
    assert "\x1b[33mWARN\x1b[0m" in SQLiteDataStore(db_path=str(store), read_only=True).search("WARN")[0]["text"]

    db = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
    try:
        names = [n for (n,) in db.execute("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name")]
        assert "chunks_fts_text" in names
        for name in names:
            db.execute(f'SELECT * FROM "{name}"').fetchall()
        assert len(db.execute("SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'タワー'").fetchall()) == 1
        assert len(db.execute("SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'warn'").fetchall()) == 1
        assert db.execute("SELECT content FROM chunks WHERE rowid IN "
                          "(SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'ป่า')").fetchall() == [("ป่า",)]
    finally:
        db.close()
    shell = shutil.which("sqlite3")
    if shell:
        out = subprocess.run([shell, "-readonly", str(store), "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH '首都';"],
                             check=True, capture_output=True, text=True, timeout=60).stdout
        assert out.strip() == "1"
        out = subprocess.run([shell, "-readonly", str(store), "SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'ป้า';"],
                             check=True, capture_output=True, text=True, timeout=60).stdout
        assert out.strip() == "1"
