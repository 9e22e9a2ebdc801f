#!/usr/bin/env python3
"""Our loaders and splitter beside the Python libraries they mirror, in one process: for each
item, one child process per CPU setting (pinned to one CPU, then all the CPUs it may use) times
our side and the reference on the same inputs, alternating, best of REPEAT after a warm-up
(environment, default 3), and prints both totals and their ratio.

usage: PYTHONPATH=<build>/python python_ratios.py [item ...]
items: pdfminer (pdfminer.six), pymupdf (a PyMuPDF script building the same elements),
       openpyxl (openpyxl and pandas' Markdown), html (bench/html/flat_reference.py: BeautifulSoup
       over lxml, the same merging and table layout), splitter (langchain-text-splitters),
       chunker (no reference: MB/s of text through StructuredElementChunker from Python).
The references are the test oracles (Debian's python3-* packages and the pinned packages of
the test virtual environment, whose site-packages are searched too: QAVO_BENCH_SITE adds more).
"""
import glob
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
CORPUS = os.environ.get("QAVO_CORPUS_DIR", os.path.join(ROOT, "..", "shared", "corpus"))
REPEAT = int(os.environ.get("REPEAT", "3"))


def add_reference_paths():
    extra = os.environ.get("QAVO_BENCH_SITE", "")
    venvs = glob.glob(os.path.join(ROOT, "build", "venv", "lib", "python3*", "site-packages"))
    # The test environment's packages come first, so that its pinned references are the ones
    # measured; Debian's python3-* references are found after them.
    for p in reversed([x for x in extra.split(os.pathsep) if x] + venvs):
        if p not in sys.path:
            sys.path.insert(0, p)
    sys.path.append(os.path.join(HERE, "..", "pdf_layout"))
    sys.path.append(os.path.join(HERE, "..", "pdf_pymupdf"))
    sys.path.append(os.path.join(HERE, "..", "html"))


def corpus(*patterns):
    out = []
    for p in patterns:
        out += sorted(glob.glob(os.path.join(CORPUS, p)))
    return out


def best_of(fn, arg, repeat=None):
    fn(arg)  # warm-up
    best = float("inf")
    for _ in range(repeat or REPEAT):
        t0 = time.perf_counter()
        fn(arg)
        best = min(best, time.perf_counter() - t0)
    return best


FIRST_ERROR = []


def usable(files, *fns):
    """The files every side loads without an error (encrypted and damaged ones drop out)."""
    keep = []
    for f in files:
        try:
            for fn in fns:
                fn(f)
            keep.append(f)
        except Exception as e:
            if not FIRST_ERROR:
                FIRST_ERROR.append(repr(e))
    return keep


def loader_item(loader, patterns, reference, library):
    """Our loader `loader` ("module:Class") and `reference` over the corpus files of `patterns`
    that both load; `library` is the reference's module, named with its version."""
    import importlib
    module, cls = loader.split(":")
    ours = getattr(importlib.import_module(module), cls)().load
    lib = importlib.import_module(library)
    version = getattr(lib, "__version__", None) or getattr(lib, "VersionBind", "")
    return usable(corpus(*patterns), ours, reference), ours, reference, "%s %s" % (library, version)


def item_pdfminer():
    from compare_pdfminer import pdfminer_texts
    return loader_item("qavo_vodoziv.loader.pdf.pdf_miner_loader:PDFMinerLoader", ["pdf/*.pdf"], pdfminer_texts,
                       "pdfminer")


def item_pymupdf():
    import compare_fitz
    return loader_item("qavo_vodoziv.loader.pdf.pymupdf_loader:PyMuPDFLoader", ["pdf/*.pdf", "regulation_pdf/*.pdf"],
                       compare_fitz.load_blocks, "fitz")


def openpyxl_reference(path):
    import openpyxl
    import pandas as pd
    wb = openpyxl.load_workbook(path, data_only=True)
    out = []
    for ws in wb.worksheets:
        rows = [["" if v is None else str(v) for v in row] for row in ws.iter_rows(values_only=True)]
        for m in ws.merged_cells.ranges:
            v = rows[m.min_row - 1][m.min_col - 1] if m.max_row <= len(rows) else ""
            for r in range(m.min_row - 1, min(m.max_row, len(rows))):
                for c in range(m.min_col - 1, min(m.max_col, len(rows[r]))):
                    rows[r][c] = v
        df = pd.DataFrame(rows[1:], columns=rows[0] if rows else None) if rows else pd.DataFrame()
        out.append({"text": df.to_markdown(index=False), "structure": "table",
                    "metadata": {"sheet_name": ws.title, "raw_table": rows}})
    return out


def item_openpyxl():
    return loader_item("qavo_vodoziv.loader.xlsx.openpyxl_loader:OpenpyxlLoader", ["office/*.xlsx"],
                       openpyxl_reference, "openpyxl")


def item_html():
    import flat_reference
    return loader_item("qavo_vodoziv.loader.html.flat.html_flat_loader:HTMLFlatLoader", ["html/*.html"],
                       flat_reference.load, "bs4")


def splitter_texts():
    texts = []
    for f in corpus("regulation_ref/*.md", "regulation_ref/*.txt", "regulation_ref_more/*.md"):
        with open(f, encoding="utf-8") as fh:
            texts.append(fh.read())
    return texts


def item_splitter():
    from qavo_vodoziv.chunker.structured_element.structured_element_chunker import default_text_splitter
    from langchain_text_splitters import RecursiveCharacterTextSplitter as Reference
    import langchain_text_splitters
    ours = default_text_splitter()
    ref = Reference(separators=ours._separators, chunk_size=ours._chunk_size, chunk_overlap=ours._chunk_overlap)
    texts = splitter_texts()
    for t in texts:
        assert ours.split_text(t) == ref.split_text(t), "the splitters disagree"
    version = getattr(langchain_text_splitters, "__version__", "")
    return texts, ours.split_text, ref.split_text, "langchain-text-splitters " + version


def chunker_document(megabytes):
    import random
    rng = random.Random(7)
    words = ["table", "report", "annual", "growth", "market", "value", "the", "of", "and", "in", "data",
             "system", "\u00e9", "r\u00e9sum\u00e9"]
    md = {"source": "big.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01", "page_number": 1,
          "coordinates": [0, 1, 2, 3]}
    out, total, section = [], 0, 0
    while total < megabytes << 20:
        structure = "title" if section % 20 == 0 else ("heading 1" if section % 4 == 0 else "heading 2")
        heading = "Section %d" % section
        section += 1
        out.append({"text": heading, "structure": structure, "metadata": dict(md)})
        total += len(heading)
        for _ in range(6):
            text = ". ".join(" ".join(rng.choice(words) for _ in range(5 + rng.randrange(15)))
                             for _ in range(2 + rng.randrange(8)))
            out.append({"text": text, "structure": "paragraph", "metadata": dict(md)})
            total += len(text.encode())
    return out, total


def chunker_child():
    from qavo_vodoziv.chunker.structured_element.structured_element_chunker import StructuredElementChunker
    import copy
    doc, size = chunker_document(5)
    chunker = StructuredElementChunker()
    best = float("inf")
    for _ in range(REPEAT + 1):
        work = copy.deepcopy(doc)
        t0 = time.perf_counter()
        chunker.chunk(work)
        best = min(best, time.perf_counter() - t0)
    return {"mb_per_s": size / best / 1e6, "seconds": best}


ITEMS = {"pdfminer": item_pdfminer, "pymupdf": item_pymupdf, "openpyxl": item_openpyxl, "html": item_html,
         "splitter": item_splitter}


def child(item, cpus):
    os.sched_setaffinity(0, cpus)
    if item == "openpyxl":
        # Debian's pandas is built against Debian's numpy, not the test environment's newer one.
        import pandas  # noqa: F401
    add_reference_paths()
    if item == "chunker":
        return chunker_child()
    files, ours, ref, name = ITEMS[item]()
    # Runs of a millisecond or so are taken more often, so that a quiet moment is among them.
    repeat = max(REPEAT, 50) if item == "splitter" else REPEAT
    ours_s = ref_s = 0.0
    for f in files:
        ours_s += best_of(ours, f, repeat)
        ref_s += best_of(ref, f, repeat)
    return {"inputs": len(files), "ours": ours_s, "reference": ref_s, "name": name,
            "error": FIRST_ERROR[0] if FIRST_ERROR else ""}


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        print(json.dumps(child(sys.argv[2], set(json.loads(sys.argv[3])))))
        return
    items = sys.argv[1:] or list(ITEMS) + ["chunker"]
    all_cpus = sorted(os.sched_getaffinity(0))
    settings = [("1 CPU", all_cpus[:1]), ("%d CPUs" % len(all_cpus), all_cpus)]
    print("%-9s %-8s %6s %10s %12s %8s  %s" % ("item", "cpus", "inputs", "ours s", "reference s", "ratio", "reference"))
    for item in items:
        for label, cpus in settings:
            out = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", item, json.dumps(cpus)],
                                 capture_output=True, text=True)
            if out.returncode != 0:
                print("%-9s %-8s failed: %s" % (item, label, out.stderr.strip().splitlines()[-1:]))
                continue
            r = json.loads(out.stdout.strip().splitlines()[-1])
            if item != "chunker" and r["inputs"] == 0:
                print("%-9s %-8s failed: no input loads on both sides (%s)" % (item, label, r.get("error", "")))
                continue
            if item == "chunker":
                print("%-9s %-8s %6s %10.4f %12s %8s  %.1f MB/s" % (item, label, "-", r["seconds"], "-", "-",
                                                                    r["mb_per_s"]))
                continue
            print("%-9s %-8s %6d %10.4f %12.4f %7.1fx  %s" % (item, label, r["inputs"], r["ours"], r["reference"],
                                                             r["reference"] / r["ours"], r["name"]))


if __name__ == "__main__":
    main()
