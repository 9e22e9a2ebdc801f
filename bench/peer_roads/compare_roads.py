#!/usr/bin/env python3
"""The host's folder ingest against two peer roads on the same PDF files, one CPU each, in one
run: `vodoziv ingest --jobs 1`, a Python user's structure-aware road (pymupdf4llm's rule-based
Markdown) and the plainest road (pypdfium2's text per page), both split by langchain at
1800/360 into an SQLite FTS5 table (peer_road.py); then the host on all cores.

    bench/peer_roads/compare_roads.py [--build DIR] [--runs N] [FOLDER...]

Folders default to the corpus's pdf/, regulation_pdf/ and regulation_pdf_more/. Each road is
timed as a whole process (start-up included); the runs alternate the roads, and the median
wall and CPU seconds are reported with the ratios.
"""
import argparse
import os
import pathlib
import resource
import statistics
import subprocess
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, done.stdout.strip().splitlines()[-1:] if done.stdout.strip() else []


def main():
    corpus = HERE.parent.parent.parent / "shared" / "corpus"
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(HERE.parent.parent / "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("folders", nargs="*",
                        default=[str(corpus / d) for d in ("pdf", "regulation_pdf", "regulation_pdf_more")])
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    subprocess.run([str(HERE / "setup_venv.sh"), str(build)], check=True)
    python = str(build / "venv-peers" / "bin" / "python")
    vodoziv = str(build / "tools" / "vodoziv" / "vodoziv")
    files = sorted(str(p) for f in args.folders for p in pathlib.Path(f).iterdir() if p.suffix.lower() == ".pdf")
    pin = ["taskset", "-c", "0"]
    with tempfile.TemporaryDirectory() as tmp:
        roads = {
            "vodoziv, 1 CPU": lambda i: pin + [vodoziv, "ingest", *files, "--store", f"{tmp}/v{i}.db", "--jobs", "1"],
            "pymupdf4llm road, 1 CPU": lambda i: pin + [python, str(HERE / "peer_road.py"), "structured",
                                                        f"{tmp}/s{i}.db", *files],
            "pypdfium2 road, 1 CPU": lambda i: pin + [python, str(HERE / "peer_road.py"), "plain", f"{tmp}/p{i}.db", *files],
            "vodoziv, all cores": lambda i: [vodoziv, "ingest", *files, "--store", f"{tmp}/a{i}.db"],
        }
        results = {name: [] for name in roads}
        last = {}
        for i in range(args.runs):
            for name, cmd in roads.items():
                wall, cpu, tail = timed(cmd(i))
                results[name].append((wall, cpu))
                last[name] = tail
    print(f"{len(files)} PDF files, {args.runs} runs, medians (cores: {os.cpu_count()})")
    med = {}
    for name, runs in results.items():
        wall = statistics.median(w for w, _ in runs)
        cpu = statistics.median(c for _, c in runs)
        med[name] = wall
        print(f"  {name:26s} {wall:7.2f} s wall {cpu:7.2f} s CPU   {' '.join(last[name])[:90]}")
    ours, structured, plain = med["vodoziv, 1 CPU"], med["pymupdf4llm road, 1 CPU"], med["pypdfium2 road, 1 CPU"]
    print(f"  pymupdf4llm road / vodoziv: {structured / ours:.1f}x;  vodoziv / pypdfium2 road: {ours / plain:.2f}x;"
          f"  vodoziv 1 CPU / all cores: {ours / med['vodoziv, all cores']:.1f}x")


if __name__ == "__main__":
    main()
