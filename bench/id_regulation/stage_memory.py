"""Peak memory of the regulation stages from Python on one element per line: the regulation
parser and the chunker router given "Pasal " as 100,000 elements (600 KB of text), the shape
where every element carries the whole regulation metadata map.

Each stage runs in a fresh process; the figures are the process's peak resident size (VmHWM)
after the input list is built, after `RAZovivadidaVadadu().parse`, and after
`IDRegulationChunkerRouter().route` of the parsed list.

Run with the build's package on the path:
    PYTHONPATH=<build>/python /usr/bin/python3 bench/id_regulation/stage_memory.py [--elements N] [--text T]
"""
import argparse
import subprocess
import sys

CHILD = r"""
import sys
count, text = int(sys.argv[1]), sys.argv[2]

def peak_mib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM"):
                return int(line.split()[1]) // 1024

from qavo_vodoziv.parser.id_regulation.id_regulation_parser import RAZovivadidaVadadu
from qavo_vodoziv.orx_router.id_regulation.id_regulation_chunker_router import IDRegulationChunkerRouter

elements = [{"text": text, "structure": "uncategorized",
             "metadata": {"source": "pasal.txt", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00"}}
            for _ in range(count)]
print("input", peak_mib(), flush=True)
parsed = RAZovivadidaVadadu().parse(elements)
print("parse", peak_mib(), flush=True)
IDRegulationChunkerRouter().route(parsed)
print("route", peak_mib(), flush=True)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--elements", type=int, default=100_000)
    parser.add_argument("--text", default="Pasal ")
    args = parser.parse_args()
    out = subprocess.run([sys.executable, "-c", CHILD, str(args.elements), args.text], check=True,
                         capture_output=True, text=True).stdout
    figures = dict(line.split() for line in out.splitlines())
    print(f"{args.elements} elements of {args.text!r}: peak MiB after input {figures['input']}, "
          f"after parse {figures['parse']}, after route {figures['route']}")


if __name__ == "__main__":
    main()
