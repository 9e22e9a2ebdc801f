"""Hostile PDFs and office packages, made by the test and loaded in a child process under a
memory limit and a timeout (see hostile.py): each ends in a result or a clear error naming the
file and the bound that stopped it, in bounded time and memory."""

import io
import zipfile
import zlib

import pytest

import hostile
from pdf_bytes import pdf_bytes

LOAD = """
import importlib, logging
warnings = []
class Keep(logging.Handler):
    def emit(self, record):
        warnings.append(record.getMessage())
logging.getLogger("qavo_vodoziv").addHandler(Keep(logging.WARNING))
out = getattr(importlib.import_module(MODULE), LOADER)().load(PATH)
result = {"elements": len(out), "text": sum(len(e.get("text") or "") for e in out),
          "start": " ".join((e.get("text") or "")[:100] for e in out[:10]), "warnings": warnings[:20]}
"""

TEXT = b"BT /F1 12 Tf 72 700 Td (Hello world) Tj ET"
FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
RESOURCES = b"<< /Font << /F1 3 0 R >> >>"


class Repeat:
    """`piece` written `times` times, deflated piece by piece: the test never holds a
    gigabyte (a child forked from a large test process would count it as its own)."""

    def __init__(self, piece, times):
        self.piece, self.times = piece, times


def deflate(*pieces):
    z = zlib.compressobj(9)
    out = []
    for piece in pieces:
        if isinstance(piece, Repeat):
            out += [z.compress(piece.piece) for _ in range(piece.times)]
        else:
            out.append(z.compress(piece))
    out.append(z.flush())
    return b"".join(out)


def stream(data, extra=b""):
    data = deflate(*data) if isinstance(data, tuple) else deflate(data)
    return b"<< /Length %d /Filter /FlateDecode%s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def one_page(content, resources=RESOURCES, extra=()):
    """A page drawn by `content` (bytes, or a tuple of bytes and Repeat pieces)."""
    return pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>", FONT,
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources
                      + b" /Contents 5 0 R >>", stream(content), *extra])


def nested_forms(depth):
    forms = []
    for k in range(depth):
        last = k == depth - 1
        res = RESOURCES if last else b"<< /XObject << /X %d 0 R >> >>" % (7 + k)
        forms.append(stream(TEXT if last else b"/X Do", b" /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " + res))
    return one_page(b"/X Do", b"<< /XObject << /X 6 0 R >> >>", forms)


def self_drawing_form():
    """A page with its own text that draws a form whose content shows a word and draws the form again."""
    form = stream(TEXT + b" /X Do", b" /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources"
                  b" << /Font << /F1 3 0 R >> /XObject << /X 6 0 R >> >>")
    return one_page(b"BT /F1 12 Tf 72 600 Td (Page text) Tj ET /X Do", b"<< /Font << /F1 3 0 R >> /XObject << /X 6 0 R >> >>",
                    [form])


def cyclic_page_tree():
    return pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [6 0 R 4 0 R] /Count 3 >>", FONT,
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + RESOURCES + b" /Contents 5 0 R >>",
                      stream(TEXT), b"<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 6 0 R] /Count 2 >>"])


def huge_picture():
    image = stream(b"\0" * 1000, b" /Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceRGB"
                   b" /BitsPerComponent 8")
    return one_page(TEXT + b" q 500 0 0 500 50 50 cm /Im Do Q", b"<< /Font << /F1 3 0 R >> /XObject << /Im 6 0 R >> >>",
                    [image])


PDF_LOADERS = ["PDFMinerLoader", "PyMuPDFLoader", "PDFPlumberLoader"]
TEXT_LOADERS = ["PDFMinerLoader", "PyMuPDFLoader", "PyMuPDFSpanLoader"]
SKIPPED_PICTURE = "Skipping an image on page 1 of '{path}' that cannot be decoded: it is too wide"

# name, the file, the loaders, the exception expected (None: a result) and the text it names
# (for a result: the text the elements start with, and a warning logged, or None).
PDF_CASES = [
    # One text run of 50 million glyphs at a hundredth of a point, 49 KB: once 1.9 GB, or a
    # MemoryError past 3 GB for the table loaders.
    ("one run of many glyphs", lambda: one_page(b"BT /F1 0.01 Tf 72 700 Td (" + b"ab" * 25_000_000 + b") Tj ET"),
     PDF_LOADERS, "ValueError", "max_glyphs=2000000"),
    ("many runs in one text object", lambda: one_page(b"BT /F1 1 Tf 72 700 Td " + b"(a) Tj " * 5_000_000 + b"ET"),
     PDF_LOADERS, "ValueError", "max_glyphs=2000000"),
    ("content inflating to 2 GB", lambda: one_page((TEXT, Repeat(b" " * (1 << 20), 2048))), ["PyMuPDFLoader"], None, None),
    ("forms nested 5000 deep", lambda: nested_forms(5000), ["PDFMinerLoader"], "RuntimeError", "MuPDF error"),
    # The form's second call to itself is not drawn; its word is read once. The layout loader
    # keeps only the page's own text: text held in a form is a figure's, never a text box.
    ("form drawing itself", self_drawing_form, ["PyMuPDFLoader", "PyMuPDFSpanLoader"], None,
     ("Page text Hello world", None)),
    ("form drawing itself, layout", self_drawing_form, ["PDFMinerLoader"], None, ("Page text", None)),
    ("cyclic page tree", cyclic_page_tree, ["PyMuPDFLoader"], "RuntimeError", "cycle in page tree"),
    # MuPDF loads no picture over 65536 pixels a side; it failed the page, text and all. The
    # picture is skipped with a warning, the text kept, the page still drawn.
    ("picture of 100000 x 100000 pixels", huge_picture, TEXT_LOADERS, None, ("Hello world", SKIPPED_PICTURE)),
    ("picture of 100000 x 100000 pixels drawn", huge_picture, ["PDFPageLoader", "PDFPlumberLoader"], None,
     (None, SKIPPED_PICTURE)),
]


@pytest.mark.parametrize("name, make, loaders, raises, match", PDF_CASES, ids=[c[0] for c in PDF_CASES])
def test_hostile_pdfs(tmp_path, name, make, loaders, raises, match):
    path = tmp_path / "hostile.pdf"
    path.write_bytes(make())
    for loader in loaders:
        outcome = hostile.run(LOAD, PATH=str(path), MODULE="qavo_vodoziv.loader.pdf", LOADER=loader)
        if raises is None and match is not None:
            result = hostile.check(outcome)
            start, warning = match
            if start is not None:
                assert result["start"].startswith(start), (loader, result)
            if warning is not None:
                assert any(w.startswith(warning.format(path=path)) for w in result["warnings"]), (loader, result)
            continue
        hostile.check(outcome, raises=raises, match=match)
        if raises is not None:  # MuPDF's own errors name the file too
            assert f"'{path}'" in outcome.message, (loader, str(outcome))


REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
PKG = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'
S = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
P = ('xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" '
     'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
LAUGHS = ('<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaaaaaaaa">'
          + "".join(f'<!ENTITY {chr(98 + i)} "' + f"&{chr(97 + i)};" * 10 + '">' for i in range(9)) + "]>")
EXTERNAL = '<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
PARA = "<w:p><w:r><w:t>Hello</w:t></w:r></w:p>"
SHAPE = ('<p:sp><p:nvSpPr><p:cNvPr id="2" name="t"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>'
         "<a:p><a:r><a:t>Hello</a:t></a:r></a:p></p:txBody></p:sp>")
ROW = '<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>'


def zipped(parts):
    """A zip of `parts`: each a text, or a tuple of texts and Repeat pieces written in turn."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            with z.open(name, "w") as part:
                for piece in data if isinstance(data, tuple) else (data,):
                    if isinstance(piece, Repeat):
                        chunk = piece.piece.encode()
                        for _ in range(piece.times):
                            part.write(chunk)
                    else:
                        part.write(piece.encode())
    return out.getvalue()


def xlsx(rows=ROW, head="", tail="", prolog="", shared=None):
    rels = f'<Relationship Id="s" Type="{REL}worksheet" Target="s.xml"/>'
    parts = {"_rels/.rels": f'<Relationships {PKG}><Relationship Id="r" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>',
             "xl/workbook.xml": f'<workbook {S}><sheets><sheet name="Sheet1" sheetId="1" r:id="s"/></sheets></workbook>',
             "xl/s.xml": (f"{prolog}<worksheet {S}>{head}<sheetData>", *(rows if isinstance(rows, tuple) else (rows,)),
                          f"</sheetData>{tail}</worksheet>")}
    if shared is not None:
        rels += f'<Relationship Id="t" Type="{REL}sharedStrings" Target="ss.xml"/>'
        parts["xl/ss.xml"] = shared
    parts["xl/_rels/workbook.xml.rels"] = f"<Relationships {PKG}>{rels}</Relationships>"
    return zipped(parts)


def docx(body, prolog=""):
    return zipped({"_rels/.rels": f'<Relationships {PKG}><Relationship Id="r" Type="{REL}officeDocument" Target="word/document.xml"/></Relationships>',
                   "word/document.xml": (f"{prolog}<w:document {W}><w:body>", *(body if isinstance(body, tuple) else (body,)),
                                         "</w:body></w:document>")})


def pptx(shapes, prolog=""):
    return zipped({"_rels/.rels": f'<Relationships {PKG}><Relationship Id="r" Type="{REL}officeDocument" Target="ppt/presentation.xml"/></Relationships>',
                   "ppt/presentation.xml": f'<p:presentation {P}><p:sldIdLst><p:sldId id="256" r:id="s1"/></p:sldIdLst></p:presentation>',
                   "ppt/_rels/presentation.xml.rels": f'<Relationships {PKG}><Relationship Id="s1" Type="{REL}slide" Target="slides/slide1.xml"/></Relationships>',
                   "ppt/slides/slide1.xml": (f"{prolog}<p:sld {P}><p:cSld><p:spTree>", *(shapes if isinstance(shapes, tuple) else (shapes,)),
                                             "</p:spTree></p:cSld></p:sld>")})


XLSX = ("qavo_vodoziv.loader.xlsx", "OpenpyxlLoader")
DOCX = ("qavo_vodoziv.loader.docx", "PythonDOCXLoader")
DOCX2 = ("qavo_vodoziv.loader.docx", "DOCX2PythonLoader")
PPTX = ("qavo_vodoziv.loader.pptx", "PythonPPTXLoader")
CSV = ("qavo_vodoziv.loader.csv", "PandasLoader")

# name, suffix, the file, the loaders, the exception expected (None: a result) and text it names.
OFFICE_CASES = [
    # A part of 1 GB of blanks in a 1 MB archive, declared within the part size limit: read
    # whole before it was parsed (1 GB, then a bare std::bad_alloc).
    ("docx part inflating to 1 GB", "docx", lambda: docx((PARA, Repeat(" " * 1_000_000, 1000))), [DOCX, DOCX2], "ValueError",
     "huge text node"),
    ("pptx part inflating to 1 GB", "pptx", lambda: pptx((SHAPE, Repeat(" " * 1_000_000, 1000))), [PPTX], "ValueError",
     "huge text node"),
    # Nine million empty paragraphs from 50 KB: a tree of gigabytes.
    ("docx of nine million elements", "docx", lambda: docx((PARA, Repeat("<w:p/>" * 1000, 9000))), [DOCX], "ValueError",
     "more than 8000000 XML elements"),
    # 19,000 rows of one cell spanning 1000 columns and merged down, 1.5 KB: 19 million cells
    # under the former limit, a MemoryError after 2.4 to 2.9 GB.
    # 4.4 million attributes from 200 KB, each a node with a text node below it: gigabytes.
    ("docx of millions of attributes", "docx",
     lambda: docx(Repeat(("<w:p" + "".join(f' a{i}=""' for i in range(200)) + "/>") * 10, 2_200)), [DOCX, DOCX2],
     "ValueError", "more than 8000000 XML elements and attributes"),
    # Twenty million comments, or entity references, from 100 KB: each was a node of its own.
    ("docx of millions of comments", "docx", lambda: docx((PARA, Repeat("<!---->" * 1000, 20_000))), [DOCX], None, None),
    ("docx of millions of entity references", "docx",
     lambda: docx(("<w:p><w:r><w:t>", Repeat("&e;" * 1000, 20_000), "</w:t></w:r></w:p>"),
                  '<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e "x">]>'), [DOCX], None, None),
    ("docx of wide merged spans", "docx",
     lambda: docx("<w:tbl>" + ('<w:tr><w:tc><w:tcPr><w:vMerge/><w:gridSpan w:val="1000"/></w:tcPr>' + PARA
                              + "</w:tc></w:tr>") * 19_000 + "</w:tbl>"), [DOCX, DOCX2], "ValueError", "limit of 2000000 cells"),
    ("docx nested deeply", "docx", lambda: docx("<w:sdt><w:sdtContent>" * 100_000 + PARA), [DOCX], "ValueError",
     "Excessive depth"),
    # A document type is read without expanding its entities; one that would amplify is refused.
    ("docx billion laughs", "docx", lambda: docx("<w:p><w:r><w:t>&i;</w:t></w:r></w:p>", LAUGHS), [DOCX, DOCX2], "ValueError",
     "entity reference loop"),
    ("pptx external entity", "pptx", lambda: pptx(SHAPE.replace("Hello", "&e;"), EXTERNAL), [PPTX], "ValueError", "DTD"),
    ("xlsx external entity", "xlsx", lambda: xlsx('<row r="1"><c r="A1" t="inlineStr"><is><t>&e;</t></is></c></row>',
                                                  prolog=EXTERNAL), [XLSX], "ValueError", "DTD"),
    ("xlsx dimension of the whole sheet", "xlsx",
     lambda: xlsx(ROW + '<row r="1048576"><c r="XFD1048576"><v>1</v></c></row>', head='<dimension ref="A1:XFD1048576"/>'),
     [XLSX], "ValueError", "limit of 5000000 cells"),
    # Two cells at far corners, 1 KB: a grid of 19.6 million cells took 1.6 GB.
    ("xlsx of two far corners", "xlsx",
     lambda: xlsx(ROW + '<row r="4900"><c r="EWV4900"><v>1</v></c></row>'), [XLSX], "ValueError", "limit of 5000000 cells"),
    ("xlsx declared dimension alone", "xlsx", lambda: xlsx(head='<dimension ref="A1:XFD1048576"/>'), [XLSX], None, None),
    ("xlsx merge of the whole sheet", "xlsx", lambda: xlsx(tail='<mergeCells count="1"><mergeCell ref="A1:XFD1048576"/></mergeCells>'),
     [XLSX], "ValueError", "limit of 5000000 cells"),
    ("xlsx shared-string bomb", "xlsx",
     lambda: xlsx("".join(f'<row r="{r}">' + "".join(f'<c r="{c}{r}" t="s"><v>0</v></c>' for c in "ABCDEFGHIJ") + "</row>"
                          for r in range(1, 20_001)), shared=f'<sst {S}><si><t>{"y" * 1_000_000}</t></si></sst>'),
     [XLSX], "ValueError", "bytes of cell text"),
    ("xlsx part inflating to 1 GB", "xlsx", lambda: xlsx((ROW, Repeat(" " * 1_000_000, 1000))), [XLSX], None, None),
    # Delimited text beside the packages: a quote left open ran to the end without the file named.
    ("csv quote left open", "csv", lambda: b'a,b\n1,"open\n2,3\n', [CSV], "ValueError", "unexpected end of data"),
]


@pytest.mark.parametrize("name, suffix, make, loaders, raises, match", OFFICE_CASES, ids=[c[0] for c in OFFICE_CASES])
def test_hostile_office_packages(tmp_path, name, suffix, make, loaders, raises, match):
    path = tmp_path / f"hostile.{suffix}"
    path.write_bytes(make())
    assert path.stat().st_size < 3 << 20
    for module, loader in loaders:
        outcome = hostile.run(LOAD, PATH=str(path), MODULE=module, LOADER=loader)
        hostile.check(outcome, raises=raises, match=match)
        if raises is not None:
            assert f"hostile.{suffix}" in outcome.message, str(outcome)


@pytest.mark.parametrize("suffix, module, loader, size", [
    ("txt", "qavo_vodoziv.loader.txt", "TXTLoader", 96),   # one line, which every reading holds whole
    ("csv", "qavo_vodoziv.loader.csv", "PandasLoader", 32),  # eight million one-digit cells
])
def test_memory_running_out_is_a_memory_error_naming_the_file(tmp_path, suffix, module, loader, size):
    big, small = tmp_path / f"big.{suffix}", tmp_path / f"small.{suffix}"
    with open(big, "wb") as f:
        if suffix == "txt":
            f.write((b"w" * (1 << 20) + b" ") * size)
        else:
            f.write(b"1,2,3,4\n" * (size << 17))
    small.write_bytes(b"1,2\n3,4\n")
    limit = 320 << 20
    outcome = hostile.run(LOAD, PATH=str(big), MODULE=module, LOADER=loader, memory_limit=limit)
    hostile.check(outcome, raises="MemoryError", match=f"Cannot load '{big}': out of memory")
    # The same process budget reads a small file.
    assert hostile.check(hostile.run(LOAD, PATH=str(small), MODULE=module, LOADER=loader, memory_limit=limit))["elements"] >= 1
