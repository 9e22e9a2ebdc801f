"""Writes samples/vodoziv_sample.pdf: a small two-page document (text written for this
project) with a title, headings, paragraphs and one ruled table, for the first run of the
command-line host. Run: python3 samples/make_vodoziv_sample.py"""

import pathlib
import zlib

PAGE_W, PAGE_H = 595, 842


def esc(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def wrap(text, width):
    lines, line = [], ""
    for word in text.split():
        if len(line) + len(word) + 1 > width:
            lines.append(line)
            line = word
        else:
            line = (line + " " + word).strip()
    if line:
        lines.append(line)
    return lines


class Page:
    def __init__(self):
        self.ops = []
        self.y = PAGE_H - 72

    def text(self, text, size, bold=False, gap=None):
        font = "F2" if bold else "F1"
        self.ops.append(f"BT /{font} {size} Tf 72 {self.y} Td ({esc(text)}) Tj ET")
        self.y -= gap if gap is not None else size * 1.45

    def paragraph(self, text, size=10.5):
        for line in wrap(text, 92):
            self.text(line, size)
        self.y -= 8

    def table(self, rows, widths, size=10):
        row_h = 18
        x0 = 72
        top = self.y + 4
        total_w = sum(widths)
        for r, row in enumerate(rows):
            x = x0
            base = top - (r + 1) * row_h + 5
            for c, cell in enumerate(row):
                font = "F2" if r == 0 else "F1"
                self.ops.append(f"BT /{font} {size} Tf {x + 4} {base} Td ({esc(cell)}) Tj ET")
                x += widths[c]
        self.ops.append("0.5 w")
        for r in range(len(rows) + 1):
            yy = top - r * row_h
            self.ops.append(f"{x0} {yy} m {x0 + total_w} {yy} l S")
        x = x0
        for w in [0] + widths:
            x += w
            self.ops.append(f"{x} {top} m {x} {top - len(rows) * row_h} l S")
        self.y = top - len(rows) * row_h - 20


def build():
    p1, p2 = Page(), Page()
    p1.text("Rainwater at Home: A Short Field Guide", 22, bold=True, gap=34)
    p1.text("1. Why collect rainwater", 15, bold=True, gap=24)
    p1.paragraph(
        "A roof of one hundred square metres sheds about sixty cubic metres of water in a year with six "
        "hundred millimetres of rain. Most of it runs into drains within minutes. Collecting even a part of "
        "it eases the load on the public supply during dry summers and gives gardens water that is free of "
        "chlorine.")
    p1.paragraph(
        "Rainwater is soft: it holds almost no calcium, so kettles and washing machines scale less when they "
        "are fed from a tank. It is not drinking water without treatment, and this guide does not cover "
        "treatment for drinking.")
    p1.text("2. Sizing a tank", 15, bold=True, gap=24)
    p1.paragraph(
        "A tank should hold the water of about three weeks of use. The table below gives typical sizes for "
        "the roof areas of small houses, assuming a yield of eighty percent of the rain that falls.")
    p1.table(
        [["Roof area", "Yearly rain", "Yearly yield", "Tank size"],
         ["50 m2", "600 mm", "24 m3", "2 m3"],
         ["100 m2", "600 mm", "48 m3", "4 m3"],
         ["150 m2", "800 mm", "96 m3", "6 m3"]],
        [110, 110, 110, 110])
    p1.paragraph("Table 1: Tank sizes for common roof areas.")
    p2.text("3. Keeping the water clean", 15, bold=True, gap=24)
    p2.paragraph(
        "A first-flush diverter sends the first litres of every shower, which carry dust, pollen and leaves "
        "from the roof, away from the tank. A fine mesh at the inlet keeps out insects, and a lid that closes "
        "tightly keeps out light, so that algae cannot grow.")
    p2.paragraph(
        "Clean the gutters twice a year, in spring and after the leaves fall. Empty and rinse the tank every "
        "few years; the sludge at the bottom makes good compost.")
    p2.text("4. Winter care", 15, bold=True, gap=24)
    p2.paragraph(
        "Water expands when it freezes. Tanks above ground should be drained before the first hard frost, and "
        "the pump should be stored indoors. Buried tanks below the frost line can stay in use all year.")
    return [p1, p2]


def write(path):
    pages = build()
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    font1 = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    font2 = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    pages_id = len(objects) + 1 + 2 * len(pages)
    page_ids = []
    for page in pages:
        data = zlib.compress("\n".join(page.ops).encode("latin-1"))
        content = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        page_ids.append(add(
            (f"<< /Type /Page /Parent {pages_id} 0 R /MediaBox [0 0 {PAGE_W} {PAGE_H}] "
             f"/Resources << /Font << /F1 {font1} 0 R /F2 {font2} 0 R >> >> /Contents {content} 0 R >>").encode()))
    kids = " ".join(f"{i} 0 R" for i in page_ids)
    assert add(f"<< /Type /Pages /Kids [{kids}] /Count {len(page_ids)} >>".encode()) == pages_id
    catalog = add(f"<< /Type /Catalog /Pages {pages_id} 0 R >>".encode())
    info = add(b"<< /Title (Rainwater at Home: A Short Field Guide) /Producer (qavo_vodoziv sample writer) >>")

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += (b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n"
            % (len(objects) + 1, catalog, info, xref))
    pathlib.Path(path).write_bytes(bytes(out))


if __name__ == "__main__":
    write(pathlib.Path(__file__).with_name("vodoziv_sample.pdf"))
