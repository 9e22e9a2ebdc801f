#!/usr/bin/env python3
"""Compares DOCX2PythonLoader with the same recipe run on docx2python itself.

The recipe (headers, body sections as tables or styled paragraphs, footers, pictures as
media references, notes in brackets, anchors as Markdown links) is applied to docx2python's
own readings; both element lists are reduced to (structure, text, style name, cell grid),
with media ids replaced by "[media]" and style ids and names brought to one form, and
compared in order. For each DOCX it prints the share of identical elements, the same share
with style names left out ("texts"), and the share of the paragraphs with a list-numbering
prefix whose text is identical.

    PYTHONPATH=build/python build/venv/bin/python tests/oracles/compare_docx2python.py [files...]
With --show N it prints the first N differing elements of each file.
"""

import argparse
import difflib
import glob
import os
import re
import sys

try:
    from docx2python import docx2python
except ImportError:  # run outside the build's virtual environment
    print("docx2python is missing: run with build/venv/bin/python (scripts/fetch-servers installs it)")
    sys.exit(77)

from qavo_vodoziv.loader.docx.docx2python_loader import DOCX2PythonLoader

# The corpus as the tests find it (tests/python/corpus_location.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from corpus_location import CORPUS, NO_CORPUS, corpus_present  # noqa: E402

LINK = re.compile(r'<a\s+[^>]*href="([^"]*)"[^>]*>([^<]*)</a>')
MEDIA_REF = re.compile(r"\[[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\]|\[[0-9a-f]{32}\]")
NUMBERED = re.compile(r"^\s*(--|[0-9]+\)|[a-zA-Z]+\)|[ivxlcdmIVXLCDM]+\))\t")


def flat(section):
    return [p for row in section for cell in row for p in cell]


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


def oracle(path):
    with docx2python(path, duplicate_merged_cells=True) as doc, \
            docx2python(path, paragraph_styles=True, duplicate_merged_cells=True) as styled:
        out = [("header", p, None, None) for p in flat([c for s in doc.header for c in s])]
        for i, section in enumerate(doc.body):
            if any(len(row) > 1 for row in section):
                grid = trim([["\n".join(cell) for cell in row] for row in section])
                if grid:
                    out.append(("table", None, None, grid))
                continue
            for text, styled_text in zip(flat(section), flat(styled.body[i])):
                style = styled_text.replace(text, "") if text else styled_text
                out.append(("uncategorized", text.rstrip(), style, None))
        out += [("footer", p, None, None) for p in flat([c for s in doc.footer for c in s])]
        images = list(doc.images)
        notes = {"footnote": [p for p in flat([c for s in doc.footnotes for c in s]) if p],
                 "endnote": [p for p in flat([c for s in doc.endnotes for c in s]) if p]}
    result = []
    for structure, text, style, grid in out:
        if text is None:
            text = ""
        found = [name for name in images if "----media/%s----" % name in text]
        for name in found:
            text = text.replace("----media/%s----" % name, "[media]")
        for kind in ("footnote", "endnote"):
            for i, note in enumerate(notes[kind], 1):
                text = text.replace("----%s%d----" % (kind, i), "[" + note + "]")
        text = LINK.sub(r"[\2](\1)", text)
        result.append((structure, text if structure != "table" else None, style, grid))
        result += [("image", "[media]", None, None) for _ in found]
    return result


def ours(path):
    out = []
    for e in DOCX2PythonLoader().load(path):
        m = e["metadata"]
        text = MEDIA_REF.sub("[media]", e["text"])
        out.append((e["structure"], text if e["structure"] != "table" else None, m.get("style_name"),
                    m.get("raw_table")))
    return out


def style_key(style):
    """docx2python names a paragraph's style by its id ("Heading1", "None" without one), the
    loader by its display name ("Heading 1", the default style "Normal" without one)."""
    if style is None:
        return None
    return "Normal" if style == "None" else style.replace(" ", "")


def key(e):
    structure, text, style, grid = e
    return repr((structure, text, style_key(style), grid))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("files", nargs="*")
    parser.add_argument("--show", type=int, default=0)
    args = parser.parse_args()
    if not args.files and not corpus_present():
        print(NO_CORPUS)
        return 1
    files = args.files or sorted(glob.glob(os.path.join(CORPUS, "office", "*.docx")))
    print("%-48s %5s %6s %6s %7s | %8s %6s" % ("file", "ours", "oracle", "same%", "texts%", "numbered", "same%"))
    for path in files:
        name = os.path.basename(path)
        try:
            a, b = ours(path), oracle(path)
        except Exception as e:
            print("%-55s %s: %s" % (name, type(e).__name__, e))
            continue
        matcher = difflib.SequenceMatcher(None, [key(x) for x in a], [key(x) for x in b], autojunk=False)
        same = sum(block.size for block in matcher.get_matching_blocks())
        plain = difflib.SequenceMatcher(None, [repr((x[0], x[1], x[3])) for x in a], [repr((x[0], x[1], x[3])) for x in b],
                                        autojunk=False)
        same_plain = sum(block.size for block in plain.get_matching_blocks())
        numbered = [x for x in b if x[1] and NUMBERED.match(x[1])]
        ours_texts = {(x[0], x[1]) for x in a}
        numbered_same = sum(1 for x in numbered if (x[0], x[1]) in ours_texts)
        print("%-48s %5d %6d %6.1f %7.1f | %8d %6s" % (
            name[:48], len(a), len(b), 100.0 * same / max(len(a), len(b), 1),
            100.0 * same_plain / max(len(a), len(b), 1), len(numbered),
            "-" if not numbered else "%.1f" % (100.0 * numbered_same / len(numbered))))
        if args.show:
            shown = 0
            for tag, i1, i2, j1, j2 in matcher.get_opcodes():
                if tag == "equal":
                    continue
                for x in a[i1:i2]:
                    print("    ours  : %r" % (x,))
                for x in b[j1:j2]:
                    print("    oracle: %r" % (x,))
                shown += 1
                if shown >= args.show:
                    break
    return 0


if __name__ == "__main__":
    sys.exit(main())
