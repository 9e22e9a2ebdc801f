"""Tabula loader over pages that tabula-java once failed on: blank pages and rotated pages."""
import os
import shutil

import pytest

from prerequisites import corpus_file, require
from qavo_vodoziv.loader.pdf.tabula_loader import TabulaLoader


def grid(x, top, rows, cols, w, h):
    ops = [f"{x} {top - r * h} m {x + cols * w} {top - r * h} l S" for r in range(rows + 1)]
    ops += [f"{x + c * w} {top} m {x + c * w} {top - rows * h} l S" for c in range(cols + 1)]
    return "\n".join(ops)


def text(x, y, s):
    return f"BT /F1 10 Tf {x} {y} Td ({s}) Tj ET"


TABLE = "\n".join([grid(100, 700, 2, 2, 100, 20), text(105, 686, "Name"), text(205, 686, "Qty"),
                   text(105, 666, "Apple"), text(205, 666, "3")])


def pdf(path, pages):
    """`pages`: (content, rotation) per page."""
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", None, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for content, rotate in pages:
        kids.append(f"{len(objs) + 1} 0 R")
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate {rotate} "
                    f"/Resources << /Font << /F1 3 0 R >> >> /Contents {len(objs) + 2} 0 R >>")
        data = content.encode()
        objs.append(f"<< /Length {len(data)} >>\nstream\n{content}\nendstream")
    objs[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(pages)} >>"
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, body in enumerate(objs):
        offsets.append(len(out))
        out += f"{i + 1} 0 obj\n{body}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    path.write_bytes(bytes(out))
    return str(path)


def tabula_ready():
    try:
        TabulaLoader().load(os.devnull + ".pdf")
    except ImportError:
        return False
    except Exception:
        return shutil.which("java") is not None
    return True


@pytest.fixture(scope="module")
def tabula():
    require(tabula_ready(), "Java or the tabula-java jar is not installed")


def test_blank_pages_contribute_nothing_and_rotated_pages_load(tabula, tmp_path):
    path = pdf(tmp_path / "t.pdf", [("", 0), (TABLE, 0), ("", 90), (TABLE, 90), ("", 270)])
    out = TabulaLoader().load(path)
    # tabula-java 1.0.5 finds the ruling of a rotated page but no text in it: that page gives
    # what tabula answers for it (nothing here), and never fails the file.
    assert [e["metadata"]["page_number"] for e in out] == [2]
    cells = [[c.strip() for c in row] for row in out[0]["metadata"]["raw_table"]]
    assert cells == [["Name", "Qty"], ["Apple", "3"]]
    assert TabulaLoader().load(pdf(tmp_path / "blank.pdf", [("", 0)])) == []


@pytest.mark.parametrize("name", ["tabula_twotables.pdf", "tabula_spanning_cells.pdf", "tabula_argentina_diputados_voting_record.pdf"])
def test_corpus_files_load(tabula, name):
    path = corpus_file("pdf", name)
    out = TabulaLoader().load(path)
    assert all(e["structure"] == "table" and e["metadata"]["raw_table"] for e in out)
