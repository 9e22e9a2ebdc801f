"""Threads the package starts: never more than the CPUs the process may run on."""

import os
import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    r"""
    import os, sys, tempfile
    sys.path.insert(0, HERE)
    from pdf_bytes import pdf_bytes
    os.sched_setaffinity(0, CPUS)
    from qavo_vodoziv.loader.pdf.pdf_miner_loader import PDFMinerLoader
    from qavo_vodoziv.loader.pdf.pymupdf_loader import PyMuPDFLoader
    from qavo_vodoziv.loader.xlsx.openpyxl_loader import OpenpyxlLoader
    from qavo_vodoziv.chunker.structured_element.structured_element_chunker import StructuredElementChunker

    def pdf(path, pages):
        # Pages of dense text: enough work that more threads would pay on more CPUs.
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
                b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(pages)), pages),
                b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
        for i in range(pages):
            lines = b"".join(b"BT /F1 9 Tf 40 %d Td (Page %d line %d with words to lay out in boxes) Tj ET\n"
                             % (780 - 9 * k, i, k) for k in range(80))
            objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                        b" /Resources << /Font << /F1 3 0 R >> >> >>" % (5 + 2 * i))
            objs.append(b"<< /Length %d >>\nstream\n" % len(lines) + lines + b"\nendstream")
        with open(path, "wb") as f:
            f.write(pdf_bytes(objs))

    def xlsx(path, rows, cols):
        import zipfile
        cells = "".join("<row r='%d'>%s</row>" % (r + 1, "".join("<c t='inlineStr'><is><t>r%dc%d</t></is></c>" % (r, c)
                        for c in range(cols))) for r in range(rows))
        parts = {
            "[Content_Types].xml": "<Types xmlns='http://schemas.openxmlformats.org/package/2006/content-types'>"
                "<Default Extension='rels' ContentType='application/vnd.openxmlformats-package.relationships+xml'/>"
                "<Override PartName='/xl/workbook.xml' ContentType='application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml'/>"
                "<Override PartName='/xl/worksheets/sheet1.xml' ContentType='application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml'/></Types>",
            "_rels/.rels": "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
                "<Relationship Id='r1' Type='http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument' Target='xl/workbook.xml'/></Relationships>",
            "xl/workbook.xml": "<workbook xmlns='http://schemas.openxmlformats.org/spreadsheetml/2006/main' "
                "xmlns:r='http://schemas.openxmlformats.org/officeDocument/2006/relationships'><sheets><sheet name='S' sheetId='1' r:id='r1'/></sheets></workbook>",
            "xl/_rels/workbook.xml.rels": "<Relationships xmlns='http://schemas.openxmlformats.org/package/2006/relationships'>"
                "<Relationship Id='r1' Type='http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet' Target='worksheets/sheet1.xml'/></Relationships>",
            "xl/worksheets/sheet1.xml": "<worksheet xmlns='http://schemas.openxmlformats.org/spreadsheetml/2006/main'><sheetData>"
                + cells + "</sheetData></worksheet>",
        }
        with zipfile.ZipFile(path, "w") as z:
            for name, body in parts.items():
                z.writestr(name, body)

    # The most threads seen while the work runs, this watching thread left out.
    import threading
    most, done = [1], threading.Event()
    def watch():
        while not done.is_set():
            most[0] = max(most[0], len(os.listdir("/proc/self/task")) - 1)
    watcher = threading.Thread(target=watch)
    watcher.start()
    with tempfile.TemporaryDirectory() as d:
        pdf(os.path.join(d, "a.pdf"), 40)
        xlsx(os.path.join(d, "a.xlsx"), 400, 60)
        texts = PDFMinerLoader().load(os.path.join(d, "a.pdf"))
        PyMuPDFLoader().load(os.path.join(d, "a.pdf"))
        OpenpyxlLoader().load(os.path.join(d, "a.xlsx"))
        StructuredElementChunker().chunk(texts * 20)
    after = len(os.listdir("/proc/self/task")) - 1  # threads left running, the watcher left out
    done.set()
    watcher.join()
    print(max(most[0], after))
    """
)


def threads_after_work(cpus):
    env = dict(os.environ)
    code = "CPUS = %r\nHERE = %r\n" % (set(cpus), os.path.dirname(os.path.abspath(__file__))) + CHILD
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return int(out.stdout.strip().splitlines()[-1])


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or not os.path.isdir("/proc/self/task"),
                    reason="needs CPU affinity and /proc")
def test_threads_stay_within_the_cpus_the_process_may_use():
    # On one CPU the work runs on the calling thread alone; on two, one pool thread may join it.
    assert threads_after_work([0]) == 1
    if len(os.sched_getaffinity(0)) >= 2:
        two = sorted(os.sched_getaffinity(0))[:2]
        assert threads_after_work(two) <= 2
