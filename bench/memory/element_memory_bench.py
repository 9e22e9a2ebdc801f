"""Peak memory per element of a load: 5 MB of newlines through TXTLoader and a DOCX of short
paragraphs through the two DOCX loaders, from Python and from C++.

Each figure is taken in a fresh process: its peak resident size with the elements in hand, less
the peak of the same process that only read the input (interpreter, library and input), divided
by the number of elements.

Run with the build's package on the path:
    PYTHONPATH=<build>/python /usr/bin/python3 bench/memory/element_memory_bench.py [build] \
        [--lines N] [--paragraphs N]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import zipfile

W_NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
RELS_NS = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'

# One load in a child: prints the element count and the process's peak resident KiB, taken
# with the elements still in hand. The peak is the process's own high-water mark (VmHWM, Linux):
# ru_maxrss would count the parent's size at the fork.
PY_CHILD = r"""
import sys
kind, path, load = sys.argv[1], sys.argv[2], sys.argv[3] == "load"
from qavo_vodoziv.loader.txt import TXTLoader
from qavo_vodoziv.loader.docx import PythonDOCXLoader, DOCX2PythonLoader
loader = {"txt": TXTLoader, "python_docx": PythonDOCXLoader, "docx2python": DOCX2PythonLoader}[kind]()
with open(path, "rb") as f:
    f.read()
elements = loader.load(path) if load else []
with open("/proc/self/status") as f:
    print(len(elements), next(l.split()[1] for l in f if l.startswith("VmHWM:")))
"""


def write_newlines(path, size):
    with open(path, "wb") as f:
        f.write(b"\n" * size)


def write_docx(path, paragraphs):
    body = "".join(f"<w:p><w:r><w:t>Paragraph {i}</w:t></w:r></w:p>" for i in range(paragraphs))
    parts = {
        "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
        "_rels/.rels": f'<Relationships {RELS_NS}><Relationship Id="rId1" Type="{REL}officeDocument" '
                       'Target="word/document.xml"/></Relationships>',
        "word/document.xml": f"<w:document {W_NS}><w:body>{body}</w:body></w:document>",
        "word/_rels/document.xml.rels": f"<Relationships {RELS_NS}></Relationships>",
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def child_peak(cmd):
    """Peak resident bytes of one child run with its elements in hand, and their number."""
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(cmd)} failed:\n{proc.stderr}")
    count, peak_kib = proc.stdout.split()[-2:]
    return int(peak_kib) * 1024, int(count)


def measure(label, cmd):
    base, _ = child_peak(cmd + ["read"])
    peak, count = child_peak(cmd + ["load"])
    per = (peak - base) / max(count, 1)
    print(f"{label:40s} {count:>10,d} elements {peak / 2**20:10.1f} MiB peak {per:8.0f} B/element", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    ap.add_argument("--lines", type=int, default=5_000_000)
    ap.add_argument("--paragraphs", type=int, default=2_000_000)
    args = ap.parse_args()
    cpp = os.path.join(args.build, "bench", "memory", "element_memory_bench")
    env_python = [sys.executable, "-c", PY_CHILD]

    with tempfile.TemporaryDirectory() as tmp:
        txt = os.path.join(tmp, "newlines.txt")
        docx = os.path.join(tmp, "paragraphs.docx")
        write_newlines(txt, args.lines)
        write_docx(docx, args.paragraphs)
        for kind, path in (("txt", txt), ("python_docx", docx), ("docx2python", docx)):
            measure(f"{kind} (Python)", env_python + [kind, path])
            if os.path.exists(cpp):
                measure(f"{kind} (C++)", [cpp, kind, path])


if __name__ == "__main__":
    main()
