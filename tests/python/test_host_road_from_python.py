"""The documented program that stores a PDF as the command-line host does: run as written, and on
PDFs of other shapes, it stores the host's chunks under the host's ids."""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys

import pytest

from prerequisites import corpus_file, require

HOST = os.environ.get("VODOZIV_PROGRAM", "")
SOURCE = os.environ.get("QAVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = "samples/vodoziv_sample.pdf"


def readme_program():
    """The documented Python block that defines `host_file_id` (there is one)."""
    with open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8") as f:
        blocks = [b for b in re.findall(r"```python\n(.*?)```", f.read(), re.S) if "def host_file_id" in b]
    assert len(blocks) == 1, blocks
    return blocks[0]


def stored(store):
    """Each chunk's row; of its metadata, what either road writes alike (the time each loaded the
    file, and the name the host showed it under, are each road's own)."""
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
        rows = []
        for row in db.execute("SELECT id, file_id, chunk_id, content, metadata FROM chunks ORDER BY ord"):
            metadata = json.loads(row[4])
            del metadata["loaded_datetime"]
            metadata.pop("source_path", None)
            rows.append((*row[:4], metadata))
    return rows


@pytest.mark.parametrize("pdf", [SAMPLE, "corpus:pdf/icdar2013_eu-003.pdf", "corpus:pdf/docling_redp5110_sampled.pdf"])
def test_the_readmes_program_stores_a_pdf_as_the_host_does(tmp_path, pdf):
    require(os.path.isfile(HOST), f"the command-line host (VODOZIV_PROGRAM={HOST!r})")
    program = readme_program()
    assert f'path = "{SAMPLE}"' in program
    os.makedirs(tmp_path / "samples")
    path = SAMPLE
    if pdf == SAMPLE:
        shutil.copy(os.path.join(SOURCE, SAMPLE), tmp_path / SAMPLE)
    else:
        path = "samples/" + os.path.basename(pdf)
        shutil.copy(corpus_file(*pdf.split(":", 1)[1].split("/")), tmp_path / path)
        program = program.replace(f'path = "{SAMPLE}"', f'path = "{path}"')
    (tmp_path / "host_road.py").write_text(program, encoding="utf-8")
    # The package as this test finds it, from the example's own folder.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in sys.path if p))
    done = subprocess.run([sys.executable, "host_road.py"], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "'success': True" in done.stdout, done.stdout

    host = subprocess.run([HOST, "ingest", path, "--store", "host.db"], cwd=tmp_path, capture_output=True, text=True)
    assert host.returncode == 0, host.stdout + host.stderr
    by_host = stored(tmp_path / "host.db")
    assert stored(tmp_path / "my.db") == by_host
    # The sample's table is a chunk of its own: the PDF loader alone would give one chunk.
    if pdf == SAMPLE:
        assert [row[4]["structure"] for row in by_host] == ["uncategorized", "table", "uncategorized"]
