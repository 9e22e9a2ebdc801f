#!/usr/bin/env python3
"""PyMuPDFLoader of two builds (this one and another, e.g. main's) beside the python3-fitz
script that builds the same elements, and beside MuPDF's own structured-text extraction, on the
same corpus PDFs, pinned to one CPU and then on all the CPUs the process may use.

Each side runs in child processes of its own (two builds of the extension cannot share one),
alternating over ROUNDS rounds (environment, default 2); a side's time for a file is its best
of REPEAT loads after a warm-up (environment, default 3) over all rounds, and its total the sum
over the files every side loads. The stext floor and the loader in C++ come from each build's
`pdf_pymupdf_stext_floor` (best of REPEAT after a warm-up, per file), run in the same rounds.

usage: paired_main.py <other build> [this build] [--files bench|corpus]
  bench: the eight files of compare_fitz.py; corpus (default): pdf/ and regulation_pdf/.
"""
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "python_ratios"))
from compare_fitz import CORPUS, FILES  # noqa: E402

REPEAT = int(os.environ.get("REPEAT", "3"))
ROUNDS = int(os.environ.get("ROUNDS", "2"))


def corpus_files(which):
    if which == "bench":
        return [os.path.join(CORPUS, f) for f in FILES if os.path.exists(os.path.join(CORPUS, f))]
    out = []
    for folder in ("pdf", "regulation_pdf"):
        d = os.path.join(CORPUS, folder)
        out += sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".pdf"))
    return out


def child(side, files, cpus):
    """Per-file best seconds of one side: "ref" or a build's extension (its python folder)."""
    os.sched_setaffinity(0, cpus)
    from python_ratios import add_reference_paths, best_of
    if side == "ref":
        add_reference_paths()  # the references python_ratios.py measures
        import compare_fitz
        fn = compare_fitz.load_blocks
    else:
        sys.path.insert(0, side)
        from qavo_vodoziv.loader.pdf.pymupdf_loader import PyMuPDFLoader
        fn = PyMuPDFLoader().load
    out = {}
    for f in files:
        try:
            out[f] = best_of(fn, f, REPEAT)
        except Exception:
            pass  # encrypted or damaged: left out on every side
    return out


def run_child(side, files, cpus):
    p = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", side, json.dumps(files), json.dumps(cpus)],
                       capture_output=True, text=True, check=True)
    return json.loads(p.stdout.strip().splitlines()[-1])


def floor_of(build, files, cpus):
    """(floor seconds, loader seconds) from a build's stext floor tool, pinned to `cpus`."""
    tool = os.path.join(build, "bench", "pdf_pymupdf", "pdf_pymupdf_stext_floor")
    p = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), tool, str(REPEAT)] + files, capture_output=True,
                       text=True, check=True)
    floor = float(re.search(r"structured text only\s+([0-9.]+)", p.stdout).group(1))
    loader = float(re.search(r"PyMuPDFLoader\s+([0-9.]+)", p.stdout).group(1))
    return floor, loader


def main():
    if sys.argv[1] == "--child":
        print(json.dumps(child(sys.argv[2], json.loads(sys.argv[3]), json.loads(sys.argv[4]))))
        return
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    which = "bench" if "--files" in sys.argv and sys.argv[sys.argv.index("--files") + 1] == "bench" else "corpus"
    args = [a for a in args if a not in ("bench", "corpus")]
    other = os.path.abspath(args[0])
    this = os.path.abspath(args[1] if len(args) > 1 else os.path.join(ROOT, "build"))
    files = corpus_files(which)
    all_cpus = sorted(os.sched_getaffinity(0))
    print("files: %s (%d), best of %d after a warm-up, %d rounds" % (which, len(files), REPEAT, ROUNDS))
    print("%-8s %8s %9s %9s %9s %9s %9s %9s %8s" % ("cpus", "floor s", "C++ other", "C++ this", "other s", "this s",
                                                   "fitz s", "other x", "this x"))
    for label, cpus in (("1 CPU", all_cpus[:1]), ("%d CPUs" % len(all_cpus), all_cpus)):
        best = {}
        floors = {"floor": [], "other": [], "this": []}
        started = time.perf_counter()
        for _ in range(ROUNDS):
            for side, path in (("other", os.path.join(other, "python")), ("this", os.path.join(this, "python")),
                               ("ref", "ref")):
                for f, s in run_child(path, files, cpus).items():
                    best.setdefault(side, {})[f] = min(s, best.get(side, {}).get(f, float("inf")))
            for side, build in (("other", other), ("this", this)):
                floor, loader = floor_of(build, files, cpus)
                floors["floor"].append(floor)
                floors[side].append(loader)
        common = set.intersection(*(set(v) for v in best.values()))
        total = {side: sum(v[f] for f in common) for side, v in best.items()}
        print("%-8s %8.3f %9.3f %9.3f %9.3f %9.3f %9.3f %8.1fx %7.1fx   (%d files, %.0f s)" % (
            label, min(floors["floor"]), min(floors["other"]), min(floors["this"]), total["other"], total["this"],
            total["ref"], total["ref"] / total["other"], total["ref"] / total["this"], len(common),
            time.perf_counter() - started))


if __name__ == "__main__":
    main()
