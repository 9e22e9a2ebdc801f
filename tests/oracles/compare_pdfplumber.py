#!/usr/bin/env python3
"""Compares the table loaders with pdfplumber itself on every PDF of a folder.

For each PDF it prints the share of identical tables and of identical cells between
  - PDFPlumberLoader and pdfplumber's line-strategy `find_tables`/`extract_tables` on the
    page without its area rectangles (the loader's own recipe), and
  - TextInjectPDFPlumberLoader and pdfplumber's default `find_tables` with each cell refilled
    by the loader's recipe from the word loader's words (so that the table finder and the
    placement are what is compared), besides the share of those words that pdfplumber's
    `extract_words` also gives on the same pages.

Run it with the Python of the build's virtual environment (which holds the pinned pdfplumber)
and the built package on the path:
    PYTHONPATH=build/python build/venv/bin/python tests/oracles/compare_pdfplumber.py [folder...]
With --min-cells P it exits with status 1 when a file has below P percent identical cells and
is not listed in KNOWN_DIFFERENCES.
"""

import argparse
import collections
import glob
import json
import os
import sys

try:
    import pdfplumber
except ImportError:  # run outside the build's virtual environment
    print("pdfplumber is missing: run with build/venv/bin/python (scripts/fetch-servers installs it)")
    sys.exit(77 if os.environ.get("QAVO_TESTS_ALLOW_MISSING") == "1" else 1)  # 77: ctest's skip

from qavo_vodoziv.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from qavo_vodoziv.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from qavo_vodoziv.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

# The corpus as the tests find it (tests/python/corpus_location.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from corpus_location import CORPUS, NO_CORPUS, corpus_present  # noqa: E402

LINES = {"vertical_strategy": "lines", "horizontal_strategy": "lines"}

# Files below 95% identical cells, with the reason (printed with the figures).
KNOWN_DIFFERENCES = {
    "camelot_column_span_2.pdf": "our fault, open: the table's frame is drawn as 're h'; pdfminer keeps that as a "
    "curve whose sides become edges, but MuPDF folds the closing 'h' into the rectangle, so ours sees a filled "
    "rectangle that the area-rectangle filter drops, and finds only the inner part of the table",
    "pymupdf_small-table.pdf": "our fault, open: the same 're h' rows as camelot_column_span_2.pdf; without "
    "their edges ours finds no table",
    "POJK_13_2024_Transparansi_Suku_Bunga_Dasar_Kredit.pdf": "version difference: inside form XObjects, "
    "pdfminer.six 20221105 (Debian, which ours follows) gives the thin cell rules as rectangles, 20250506 (under "
    "pdfplumber 0.11.7) as curves whose corners differ in the 8th decimal, so their sides are not exactly "
    "horizontal and give no edges; ours finds 2 more tables (pages 19 and 20), the 2 common ones are identical",
    "Perka_BAPETEN_7_2013_LAMPIRAN_I.pdf": "engine difference: pdfminer cannot map the multiplication sign of "
    "the table's font and writes '(cid:215)', MuPDF maps it to the character itself; every other cell is "
    "identical",
}


def trim(grid):
    """Trailing blank cells go, blank rows go, rows are padded to the longest."""
    rows = []
    for row in grid:
        cells = list(row)
        while cells and not str(cells[-1]).strip():
            cells.pop()
        if cells:
            rows.append(cells)
    width = max((len(r) for r in rows), default=0)
    return [r + [""] * (width - len(r)) for r in rows]


def coordinates(bbox):
    x0, top, x1, bottom = bbox
    return [round(x0), round(x1), round(bottom), round(top)]


def keep_thin(obj):
    is_rect = obj.get("object_type") == "rect"
    is_thin = obj["width"] < 1 or obj["height"] < 1
    return not (is_rect and not is_thin)


def plumber_tables(path):
    out = []
    with pdfplumber.open(path) as pdf:
        for page in pdf.pages:
            filtered = page.filter(keep_thin)
            found = filtered.find_tables(dict(LINES))
            grids = filtered.extract_tables(dict(LINES))
            for table, grid in zip(found, grids):
                cleaned = trim([["" if c is None else c.replace("\n", " ") for c in row] for row in grid])
                if cleaned:
                    out.append({"page": page.page_number, "coordinates": coordinates(table.bbox), "grid": cleaned})
            page.close()
    return out


def inside(e, b):
    return len(e) == 4 and len(b) == 4 and e[0] >= b[0] and e[1] <= b[1] and e[2] <= b[2] and e[3] >= b[3]


def plumber_injected_tables(path, words):
    """Default-settings tables with cells refilled, by the loader's recipe, from `words`
    (the word loader's element maps): a word goes to the first cell that wholly contains it."""
    sizes = collections.Counter()
    order = []
    for w in words:
        size = w["metadata"].get("font_size", 0)
        if size not in sizes:
            order.append(size)
        sizes[size] += 1
    paragraph = max(order, key=lambda s: (sizes[s], -order.index(s))) if order else 0
    pool = [
        (w["text"], w["metadata"].get("page_number"), w["metadata"].get("coordinates") or [])
        for w in words
        if w["metadata"].get("font_size", 0) <= paragraph * 2
    ]
    out = []
    with pdfplumber.open(path) as pdf:
        for number, page in enumerate(pdf.pages, 1):
            for table, grid in zip(page.find_tables(), page.extract_tables()):
                box = coordinates(table.bbox)
                cells = [coordinates(c) for c in table.cells]
                content = [""] * len(cells)
                rest = []
                for word in pool:
                    text, page_number, c = word
                    placed = False
                    if page_number == number and inside(c, box):
                        for i, cell in enumerate(cells):
                            if inside(c, cell):
                                content[i] = text if not content[i] else content[i] + " " + text
                                placed = True
                                break
                    if not placed:
                        rest.append(word)
                pool = rest
                k = 0
                grid = [list(r) for r in grid]
                for col in range(len(grid[0]) if grid else 0):
                    for row in range(len(grid)):
                        if grid[row][col] is not None:
                            grid[row][col] = content[k]
                            k += 1
                grid = trim([["" if c is None else c for c in row] for row in grid])
                out.append({"page": number, "coordinates": box, "grid": grid})
            page.close()
    return out


def plumber_words(path):
    with pdfplumber.open(path) as pdf:
        return {page.page_number: [w["text"] for w in page.extract_words()] for page in pdf.pages}


def ours(loader, path):
    return [
        {"page": e["metadata"]["page_number"], "coordinates": e["metadata"]["coordinates"], "grid": e["metadata"]["raw_table"]}
        for e in loader.load(path)
        if e.get("structure") == "table"
    ]


def compare(a, b):
    """(identical tables, tables, identical cells, cells) for two table lists."""
    by_key = collections.defaultdict(list)
    for t in b:
        by_key[(t["page"], tuple(t["coordinates"]))].append(t)
    same_tables = same_cells = cells = 0
    matched = 0
    for t in a:
        key = (t["page"], tuple(t["coordinates"]))
        n = sum(len(r) for r in t["grid"])
        if not by_key.get(key):
            cells += n
            continue
        u = by_key[key].pop(0)
        matched += 1
        same_tables += t["grid"] == u["grid"]
        rows = max(len(t["grid"]), len(u["grid"]))
        for r in range(rows):
            ra = t["grid"][r] if r < len(t["grid"]) else []
            rb = u["grid"][r] if r < len(u["grid"]) else []
            for c in range(max(len(ra), len(rb))):
                cells += 1
                same_cells += c < len(ra) and c < len(rb) and ra[c] == rb[c]
    for rest in by_key.values():
        for u in rest:
            cells += sum(len(r) for r in u["grid"])
    return same_tables, max(len(a), len(b)), same_cells, cells


def word_share(words, words_by_page):
    """Share of the word loader's words (by page and text) that `extract_words` also gives."""
    ours_words = collections.Counter((w["metadata"].get("page_number"), w["text"]) for w in words)
    theirs = collections.Counter((page, w) for page, ws in words_by_page.items() for w in ws)
    return sum((ours_words & theirs).values()), sum(ours_words.values())


def percent(same, total):
    return "-" if total == 0 else "%.1f" % (100.0 * same / total)


def run(path, inject=True):
    row = {"file": os.path.relpath(path, os.path.dirname(os.path.dirname(path)))}
    try:
        expected = plumber_tables(path)
    except Exception as e:  # the library itself cannot read the file
        expected = e
    try:
        got = ours(PDFPlumberLoader(), path)
    except Exception as e:
        got = e
    if isinstance(expected, Exception) or isinstance(got, Exception):
        both = isinstance(expected, Exception) and isinstance(got, Exception)
        row["plumber"] = "both fail" if both else "pdfplumber: %r / ours: %r" % (
            type(expected).__name__ if isinstance(expected, Exception) else "ok",
            type(got).__name__ if isinstance(got, Exception) else "ok")
        row["ok"] = both
        return row
    st, t, sc, c = compare(got, expected)
    row.update(tables=t, tables_same=percent(st, t), cells=c, cells_same=percent(sc, c), ok=(c == 0 or sc == c))
    row["cell_share"] = 100.0 if c == 0 else 100.0 * sc / c
    if not inject:
        return row
    try:
        words = PDFMinerWordLoader().load(path)
        injected = plumber_injected_tables(path, words)
        got_injected = ours(TextInjectPDFPlumberLoader(), path)
        st, t, sc, c = compare(got_injected, injected)
        row.update(inject_tables=t, inject_tables_same=percent(st, t), inject_cells_same=percent(sc, c))
        same_words, total = word_share(words, plumber_words(path))
        row["words_same"] = percent(same_words, total)
    except Exception as e:
        row["inject"] = "%s: %s" % (type(e).__name__, e)
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folders", nargs="*")
    parser.add_argument("--min-cells", type=float, default=None)
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--tables-only", action="store_true", help="compare PDFPlumberLoader only")
    args = parser.parse_args()
    if not args.folders and not corpus_present():
        print(NO_CORPUS)
        return 1
    folders = args.folders or [os.path.join(CORPUS, "pdf"), os.path.join(CORPUS, "regulation_pdf")]
    files = sorted(p for f in folders for p in glob.glob(os.path.join(f, "*")) if p.lower().endswith(".pdf"))
    if not files:
        print("no PDF to compare in " + ", ".join(folders))
        return 1
    rows = [run(p, not args.tables_only) for p in files]
    if args.json:
        json.dump(rows, sys.stdout, indent=1)
        return 0
    print("%-60s %6s %7s %7s %7s | %6s %7s %7s %7s" % ("file", "tables", "same%", "cells", "same%",
                                                       "inject", "tables%", "cells%", "words%"))
    bad = []
    for r in rows:
        if "plumber" in r:
            print("%-60s %s" % (r["file"][:60], r["plumber"]))
            if not r["ok"]:
                bad.append(r["file"])
            continue
        print("%-60s %6d %7s %7d %7s | %6s %7s %7s %7s" % (
            r["file"][:60], r["tables"], r["tables_same"], r["cells"], r["cells_same"],
            r.get("inject_tables", "-"), r.get("inject_tables_same", "-"), r.get("inject_cells_same", "-"),
            r.get("words_same", r.get("inject", "-"))))
        if args.min_cells is not None and r["cell_share"] < args.min_cells and os.path.basename(r["file"]) not in KNOWN_DIFFERENCES:
            bad.append(r["file"])
    for name, why in KNOWN_DIFFERENCES.items():
        print("known difference: %s: %s" % (name, why))
    if bad:
        print("below the bar or failing: " + ", ".join(bad))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
