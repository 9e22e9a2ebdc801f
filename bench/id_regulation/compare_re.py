"""The named regulation patterns over about 10 MB of regulation text: qavo_vodoziv's engine
(id_regulation_pattern_time) beside CPython's re running the same patterns, in one run.

usage: python3 bench/id_regulation/compare_re.py BUILD_DIR [MB]
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time


def main():
    build = sys.argv[1]
    mb = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    tool = os.path.join(build, "bench", "id_regulation", "id_regulation_pattern_time")
    sys.path.insert(0, os.path.join(build, "python"))
    from qavo_vodoziv._core.utils import id_regulation_constants as c

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "regulations.txt")
        subprocess.run([tool, "--write-text", path, str(mb)], check=True)
        ours = json.loads(subprocess.run([tool, path], check=True, capture_output=True, text=True).stdout)
        with open(path, encoding="utf-8") as f:
            text = f.read()

    patterns = [(name, re.compile(p, flags)) for name, p, flags in c.PATTERNS]
    patterns += [(f"INSERT_SECTION_HEADER_RES[{i}]", re.compile(p, flags))
                 for i, (p, flags) in enumerate(c.INSERT_SECTION_HEADER_PATTERNS)]
    python = {}
    for name, p in patterns:
        best, n = float("inf"), 0
        for _ in range(3):  # the best of three, as id_regulation_pattern_time does
            start = time.perf_counter()
            n = sum(1 for _ in p.finditer(text))
            best = min(best, time.perf_counter() - start)
        python[name] = (best, n)

    size = ours["bytes"] / 1e6
    py_total = sum(t for t, _ in python.values())
    print(f"text: {size:.1f} MB, {len(patterns)} patterns")
    print(f"{'pattern':45s} {'ours ms':>9s} {'re ms':>9s} {'x':>7s} matches")
    for name, (t, n) in sorted(python.items(), key=lambda kv: -ours["patterns"][kv[0]]["seconds"])[:int(os.environ.get("QAVO_BENCH_ROWS", "15"))]:
        o = ours["patterns"][name]
        same = "" if o["matches"] == n else f"  MISMATCH ours {o['matches']}"
        print(f"{name:45s} {o['seconds'] * 1000:9.1f} {t * 1000:9.1f} {t / max(o['seconds'], 1e-9):7.1f} {n}{same}")
    print(f"pattern set: ours {size / ours['total_seconds']:.1f} MB/s, python re {size / py_total:.2f} MB/s, "
          f"{py_total / ours['total_seconds']:.1f}x")


if __name__ == "__main__":
    main()
