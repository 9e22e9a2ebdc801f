#!/usr/bin/python3
"""The scanned law (21 pages, one CCITT picture each) through PyMuPDFLoader beside a
python3-fitz + Pillow script doing the same steps (text dictionary, bicubic affine redraw,
PNG) in the same run; prints seconds, pages per second and the speed-up.

usage: scanned_law.py <build dir> [repeat]
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_fitz import CORPUS, load_blocks  # noqa: E402

FILE = os.path.join(CORPUS, "regulation_pdf", "UU_19_2016_Perubahan_UU_ITE.pdf")


def main():
    build = sys.argv[1]
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    tool = os.path.join(build, "bench", "pdf_pymupdf", "pdf_pymupdf_time")
    def run(one_core):
        pin = (lambda: os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})) if one_core else None
        return json.loads(subprocess.check_output([tool, "PyMuPDFLoader", "1", FILE], preexec_fn=pin))

    ours = min((run(False) for _ in range(repeat)), key=lambda r: r["seconds"])
    one = min((run(True) for _ in range(repeat)), key=lambda r: r["seconds"])
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        load_blocks(FILE)
        s = time.perf_counter() - t0
        best = s if best is None else min(best, s)
    print("cores: %d" % os.cpu_count())
    print("%-28s %8s %10s %10s" % ("", "pages", "seconds", "pages/s"))
    print("%-28s %8d %10.2f %10.2f" % ("PyMuPDFLoader", ours["pages"], ours["seconds"], ours["pages"] / ours["seconds"]))
    print("%-28s %8d %10.2f %10.2f" % ("PyMuPDFLoader, one core", one["pages"], one["seconds"], one["pages"] / one["seconds"]))
    print("%-28s %8d %10.2f %10.2f" % ("python3-fitz + Pillow", ours["pages"], best, ours["pages"] / best))
    print("speed-up: %.2fx, on one core %.2fx (best of %d runs each); our peak RSS %.1f MB" % (
        best / ours["seconds"], best / one["seconds"], repeat, ours["peak_rss_kb"] / 1024))


if __name__ == "__main__":
    main()
