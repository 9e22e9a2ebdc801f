#!/usr/bin/env python3
"""Compares PythonPPTXLoader with the same recipe run on python-pptx itself.

Slides (hidden ones left out), top-level shapes in order: text shapes (runs, line breaks
between them, Markdown links, placeholder type), pictures (as "[media]", with their click links), tables (merged cells
repeated, trimmed grid). Charts are compared by structure and slide only. For each PPTX it
prints the share of identical elements and lists the first differences with --show N.

    PYTHONPATH=build/python build/venv/bin/python tests/oracles/compare_python_pptx.py [files...]
"""

import argparse
import difflib
import glob
import os
import re
import sys

try:
    from pptx import Presentation
    from pptx.shapes.picture import Picture
except ImportError:  # run outside the build's virtual environment
    print("python-pptx is missing: run with build/venv/bin/python (scripts/fetch-servers installs it)")
    sys.exit(77 if os.environ.get("QAVO_TESTS_ALLOW_MISSING") == "1" else 1)  # 77: ctest's skip

from qavo_vodoziv.loader.pptx.python_pptx_loader import PythonPPTXLoader

# The corpus as the tests find it (tests/python/corpus_location.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from corpus_location import CORPUS, NO_CORPUS, corpus_present  # noqa: E402

MEDIA_REF = re.compile(r"\[[^\[\]]*[0-9a-f]{32}\]|\[[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\]")


def trim(grid):
    rows = []
    for row in grid:
        cells = list(row)
        while cells and not cells[-1].strip():
            cells.pop()
        if cells:
            rows.append(cells)
    width = max((len(r) for r in rows), default=0)
    return [r + [""] * (width - len(r)) for r in rows]


def text_element(shape, slide):
    lines, links = [], []
    for paragraph in shape.text_frame.paragraphs:
        if not paragraph.text.strip():
            continue
        # The runs' texts; a line break between two of them breaks the line.
        line, breaks, runs = "", 0, iter(paragraph.runs)
        for child in paragraph._p:
            tag = child.tag.rsplit("}", 1)[-1] if isinstance(child.tag, str) else ""
            if tag == "br":
                breaks += 1
            if tag != "r":
                continue
            run = next(runs)
            address = run.hyperlink.address
            if isinstance(address, str) and address:
                piece = "[%s](%s)" % (run.text, address)
                links.append(address)
            else:
                piece = run.text
            if piece:
                line += "\n" * breaks if line else ""
                breaks = 0
                line += piece
        lines.append(line)
    extra = {}
    if links:
        extra["links"] = links
    if shape.is_placeholder and shape.placeholder_format is not None and shape.placeholder_format.type is not None:
        extra["placeholder"] = str(shape.placeholder_format.type).split(" ")[0].split(".")[-1]
    return [("uncategorized", "\n".join(lines), slide, extra)]


def table_element(table, slide):
    rows, cols = len(table.rows), len(table.columns)
    grid = [["" for _ in range(cols)] for _ in range(rows)]
    for r in range(rows):
        for c in range(cols):
            cell = table.cell(r, c)
            if cell.is_merge_origin or not cell.is_spanned:
                for rr in range(r, r + cell.span_height):
                    for cc in range(c, c + cell.span_width):
                        grid[rr][cc] = cell.text.strip()
    return [("table", None, slide, {"raw_table": trim(grid)})]


def oracle(path):
    out = []
    for i, slide in enumerate(Presentation(path).slides):
        if slide.element.get("show") == "0":
            continue
        for shape in slide.shapes:
            if getattr(shape, "has_text_frame", False) and shape.text_frame.text.strip():
                out += text_element(shape, i + 1)
            elif isinstance(shape, Picture):
                try:
                    shape.image.blob
                except ValueError:
                    continue
                action = shape.click_action
                if action.hyperlink is not None and action.hyperlink.address:
                    out.append(("paragraph", "[[media]](%s)" % action.hyperlink.address, i + 1, {}))
                out.append(("image", "[media]", i + 1, {}))
            elif getattr(shape, "has_table", False):
                out += table_element(shape.table, i + 1)
            elif getattr(shape, "has_chart", False):
                out.append(("chart", None, i + 1, {}))
    return out


def ours(path):
    out = []
    for e in PythonPPTXLoader().load(path):
        m = e["metadata"]
        structure = e["structure"]
        if e["text"].startswith(("[Chart: ", "[Unsupported Chart: ")):
            out.append(("chart", None, m.get("slide_number"), {}))
            continue
        extra = {k: m[k] for k in ("links", "placeholder", "raw_table") if k in m}
        text = None if structure == "table" else MEDIA_REF.sub("[media]", e["text"])
        out.append((structure, text, m.get("slide_number"), extra))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--show", type=int, default=0)
    parser.add_argument("--min", type=float, default=None, help="fail when a file is below this share")
    args = parser.parse_args()
    if not args.files and not corpus_present():
        print(NO_CORPUS)
        return 1
    files = args.files or sorted(glob.glob(os.path.join(CORPUS, "office", "*.pptx")))
    if not files:
        print("no presentation to compare in " + os.path.join(CORPUS, "office"))
        return 1
    print("%-45s %6s %7s %7s" % ("file", "ours", "oracle", "same%"))
    failed = []
    for path in files:
        name = os.path.basename(path)
        try:
            a, b = ours(path), oracle(path)
        except Exception as e:
            print("%-45s %s: %s" % (name, type(e).__name__, e))
            failed.append(name)
            continue
        matcher = difflib.SequenceMatcher(None, [repr(x) for x in a], [repr(x) for x in b], autojunk=False)
        same = sum(block.size for block in matcher.get_matching_blocks())
        share = 100.0 * same / max(len(a), len(b), 1)
        print("%-45s %6d %7d %7.1f" % (name[:45], len(a), len(b), share))
        if args.min is not None and share < args.min:
            failed.append(name)
        shown = 0
        for tag, i1, i2, j1, j2 in matcher.get_opcodes():
            if tag == "equal" or shown >= args.show:
                continue
            for x in a[i1:i2]:
                print("    ours  : %r" % (x,))
            for x in b[j1:j2]:
                print("    oracle: %r" % (x,))
            shown += 1
    if failed:
        print("below the bar or failing: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
