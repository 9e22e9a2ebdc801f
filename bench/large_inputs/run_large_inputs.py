#!/usr/bin/env python3
"""Peak resident size and time of `vodoziv ingest` on large generated inputs: a plain-text log,
a CSV export and a workbook of the same rows, a text of one line without a blank, a text of
words without a line break, a CSV of short cells, and the log with one byte that is not UTF-8
at its very end (which should cost what the log costs) (written under a temporary folder by
make_inputs.py, never kept), each at a tenth of its size too, to show that time and memory grow
in line with the input. A workbook's size is its compressed size: its cell text is several
times larger.

    bench/large_inputs/run_large_inputs.py [--build DIR] [--text-mb 300] [--csv-mb 200] [--xlsx-mb 20]
        [--oneline-mb 150] [--words-mb 150] [--shortcsv-mb 200] [--stray-mb 200] [--kinds text,csv,...]
        [--runs 1]

Each ingest is one process with one worker into a fresh store; its peak resident size is the
kernel's own figure for the finished child (ru_maxrss), its time the wall and CPU seconds.
"""
import argparse
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent


def ingest(vodoziv, path, store):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.Popen([vodoziv, "ingest", str(path), "--store", str(store), "--jobs", "1"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    out, _ = proc.communicate()
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit(f"vodoziv failed on {path}:\n{out}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    # ru_maxrss of the children is the largest child so far: each run is measured in its own
    # process group below, so this reads the one child of this call.
    return wall, cpu, after.ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(HERE.parent.parent / "build"))
    parser.add_argument("--text-mb", type=float, default=300)
    parser.add_argument("--csv-mb", type=float, default=200)
    parser.add_argument("--xlsx-mb", type=float, default=20)
    parser.add_argument("--oneline-mb", type=float, default=150)
    parser.add_argument("--words-mb", type=float, default=150)
    parser.add_argument("--shortcsv-mb", type=float, default=200)
    parser.add_argument("--stray-mb", type=float, default=200)
    parser.add_argument("--kinds", default="text,csv,xlsx,oneline,words,shortcsv,stray")
    parser.add_argument("--runs", type=int, default=1)
    args = parser.parse_args()
    kinds = args.kinds.split(",")
    vodoziv = str(pathlib.Path(args.build) / "tools" / "vodoziv" / "vodoziv")
    rows = []
    with tempfile.TemporaryDirectory(prefix="vodoziv-large-") as tmp:
        tmp = pathlib.Path(tmp)
        inputs = (("text", args.text_mb, "txt"), ("csv", args.csv_mb, "csv"), ("xlsx", args.xlsx_mb, "xlsx"),
                  ("oneline", args.oneline_mb, "txt"), ("words", args.words_mb, "txt"),
                  ("shortcsv", args.shortcsv_mb, "csv"), ("stray", args.stray_mb, "txt"))
        for kind, mb, suffix in inputs:
            if kind not in kinds:
                continue
            for size in (mb / 10, mb):
                path = tmp / f"input.{suffix}"
                subprocess.run([sys.executable, str(HERE / "make_inputs.py"), kind, str(path), str(size)], check=True)
                runs = []
                for i in range(args.runs):
                    store = tmp / f"store-{kind}-{size}-{i}.db"
                    # A child of its own, so that ru_maxrss reads this ingest alone.
                    probe = subprocess.run([sys.executable, __file__, "--measure", vodoziv, str(path), str(store)],
                                           stdout=subprocess.PIPE, text=True, check=True)
                    runs.append(tuple(float(x) for x in probe.stdout.split()))
                    for f in tmp.glob(f"store-{kind}-{size}-{i}.db*"):
                        f.unlink()
                wall = statistics.median(r[0] for r in runs)
                cpu = statistics.median(r[1] for r in runs)
                peak = statistics.median(r[2] for r in runs)
                bytes_in = path.stat().st_size
                rows.append((kind, bytes_in, wall, cpu, peak))
                path.unlink()
    print(f"{'input':8s} {'size MB':>8s} {'wall s':>8s} {'cpu s':>8s} {'peak MB':>8s} {'peak/input':>10s}")
    for kind, size, wall, cpu, peak in rows:
        print(f"{kind:8s} {size / 1e6:8.1f} {wall:8.2f} {cpu:8.2f} {peak / 1e6:8.1f} {peak / size:10.2f}")
    for kind in kinds:
        small, large = [r for r in rows if r[0] == kind]
        print(f"{kind}: time of the large input / the tenth: {large[2] / small[2]:.1f} (wall), "
              f"{large[3] / small[3]:.1f} (cpu); size ratio {large[1] / small[1]:.1f}")


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--measure":
        wall, cpu, peak = ingest(sys.argv[2], sys.argv[3], sys.argv[4])
        print(wall, cpu, peak)
    else:
        main()
