#!/usr/bin/env python3
"""Side by side on the same files: PDFMinerLoader (C++, through pdf_layout_dump) against
pdfminer.six's extract_pages with the paragraph loader's rules. Prints per-file times, the
speed-up, and the share of text boxes whose cleaned text is identical (a multiset
comparison per page).

usage: compare_pdfminer.py <build folder> [pdf files...]   (default: the corpus PDFs)
Both sides are timed warm: the fastest of REPEAT runs per file (environment, default 3).
"""
import collections
import glob
import json
import os
import subprocess
import sys
import time

from pdfminer.high_level import extract_pages
from pdfminer.layout import LTTextContainer


def pdfminer_texts(path):
    out = []
    for n, page in enumerate(extract_pages(path)):
        for el in sorted(page, key=lambda e: (-e.y1, e.x0)):
            if not isinstance(el, LTTextContainer):
                continue
            t = el.get_text().replace("\n", " ").replace("  ", " ").strip()
            if t:
                out.append((t, n + 1))
    return out


def main():
    build = sys.argv[1]
    files = sys.argv[2:] or sorted(glob.glob(os.path.join(os.path.dirname(__file__), "../../../shared/corpus/pdf/*.pdf")))
    dump = os.path.join(build, "bench/pdf_layout/pdf_layout_dump")
    total_ref = total_ours = 0.0
    same = boxes = 0
    pages_total = 0
    for f in files:
        repeat = int(os.environ.get("REPEAT", "3"))
        r = subprocess.run([dump, "paragraphs", f], capture_output=True, text=True,
                           env=dict(os.environ, QAVO_REPEAT=str(repeat)))
        ours = json.loads(r.stdout.strip().splitlines()[-1])
        ref_s = float("inf")
        try:
            for _ in range(repeat):
                t0 = time.perf_counter()
                ref = pdfminer_texts(f)
                ref_s = min(ref_s, time.perf_counter() - t0)
        except Exception as e:  # encrypted or damaged
            ref_err = type(e).__name__
            print(f"{os.path.basename(f):55s} pdfminer failed ({ref_err}); ours: {ours.get('error', 'ok')}")
            continue
        if "error" in ours:
            print(f"{os.path.basename(f):55s} ours failed: {ours['error']}")
            continue
        got = [tuple(x) for x in ours["texts"]]
        c_ref = collections.Counter(ref)
        c_got = collections.Counter(got)
        match = sum((c_ref & c_got).values())
        same += match
        boxes += len(ref)
        total_ref += ref_s
        total_ours += ours["seconds"]
        pages_total += ours["pages"]
        print(f"{os.path.basename(f):55s} pages {ours['pages']:3d}  pdfminer {ref_s:7.3f}s  ours {ours['seconds']:7.4f}s"
              f"  x{ref_s / max(ours['seconds'], 1e-9):6.1f}  identical {match}/{len(ref)}")
    print(f"TOTAL pages {pages_total}  pdfminer {total_ref:.2f}s ({pages_total / total_ref:.1f} pages/s)"
          f"  ours {total_ours:.3f}s ({pages_total / total_ours:.1f} pages/s)  speed-up x{total_ref / total_ours:.1f}"
          f"  identical text boxes {same}/{boxes} = {100.0 * same / max(boxes, 1):.1f}%")


if __name__ == "__main__":
    main()
