#!/usr/bin/env python3
"""Writes large generated inputs for the host's memory and time benchmarks: a plain-text log,
a CSV export and a workbook of about the asked size. Never committed; written under /tmp by
default.

    make_inputs.py text /tmp/big.txt 300      # about 300 MB of log lines
    make_inputs.py csv  /tmp/big.csv 200      # about 200 MB of rows, 8 columns
    make_inputs.py xlsx /tmp/big.xlsx 20      # about 20 MB of workbook (compressed), the same rows
    make_inputs.py oneline /tmp/one.txt 150   # one line without a blank (a minified export)
    make_inputs.py words /tmp/words.txt 150   # words and blanks, no line break
    make_inputs.py shortcsv /tmp/short.csv 200  # short cells: id,name,city,amount,date,note
    make_inputs.py stray /tmp/stray.txt 200   # the log with one byte that is not UTF-8 at its very end

The workbook is written here, streamed into its zip (no spreadsheet library needed): one sheet,
repeated texts (cities, products) as shared strings the way spreadsheet programs write them,
the notes as inline strings, numbers as numbers.
"""
import random
import sys
import zipfile
from xml.sax.saxutils import escape

WORDS = ("request served cache miss user session token expired retry upstream latency "
         "database query slow index page report invoice payment order shipped warehouse "
         "stock level alert normal warning error info debug worker thread pool queue "
         "Jakarta Bandung Surabaya Medan peraturan menteri pasal ayat huruf angka").split()


def text_lines(rng):
    n = 0
    while True:
        n += 1
        if n % 500 == 0:
            yield ""  # a blank line now and then, as logs and exports have
            continue
        words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 18)))
        yield "2024-05-%02d %02d:%02d:%02d.%03d [%s] %s id=%d" % (
            1 + n % 28, n % 24, n % 60, (n * 7) % 60, n % 1000,
            rng.choice(("INFO", "WARN", "DEBUG", "ERROR")), words, n)


def csv_rows(rng):
    yield "id,date,customer,city,product,quantity,amount,note"
    n = 0
    while True:
        n += 1
        note = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 9)))
        if n % 97 == 0:
            note = '"' + note.replace(" ", ", ", 1) + '"'  # a quoted field holding the separator
        yield "%d,2024-%02d-%02d,customer %d,%s,item-%d,%d,%.2f,%s" % (
            n, 1 + n % 12, 1 + n % 28, rng.randint(1, 50000), rng.choice(WORDS[-12:-8]),
            rng.randint(1, 999), rng.randint(1, 40), rng.random() * 1000, note)


def one_line_parts(rng):
    """Text without a line break or a blank, as minified exports and dumps are."""
    n = 0
    while True:
        n += 1
        yield '{"id":%d,"w":"%s","v":%d.%02d},' % (n, rng.choice(WORDS), rng.randint(0, 9999), n % 100)


def word_parts(rng):
    """Words with blanks between them and no line break."""
    while True:
        yield " ".join(rng.choice(WORDS) for _ in range(64)) + " "


def short_csv_rows(rng):
    yield "id,name,city,amount,date,note"
    n = 0
    while True:
        n += 1
        yield "%d,%s %s,%s,%.2f,2024-%02d-%02d,%s" % (
            n, rng.choice(WORDS[:12]).title(), rng.choice(WORDS[12:24]).title(), rng.choice(WORDS[-12:-8]),
            rng.random() * 1000, 1 + n % 12, 1 + n % 28, " ".join(rng.choice(WORDS) for _ in range(3)))


XLSX_PARTS = {
    "[Content_Types].xml":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '<Override PartName="/xl/sharedStrings.xml" '
        'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
        '</Types>',
    "_rels/.rels":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" '
        'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" '
        'Target="xl/workbook.xml"/></Relationships>',
    "xl/workbook.xml":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
        '<sheets><sheet name="Orders" sheetId="1" r:id="rId1"/></sheets></workbook>',
    "xl/_rels/workbook.xml.rels":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" '
        'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" '
        'Target="worksheets/sheet1.xml"/>'
        '<Relationship Id="rId2" '
        'Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" '
        'Target="sharedStrings.xml"/></Relationships>',
}


def column(i):
    return "ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i]


def write_xlsx(path, target, rng):
    """A one-sheet workbook of the CSV's rows whose compressed size is about `target` bytes."""
    shared = {}

    def shared_index(text):
        return shared.setdefault(text, len(shared))

    def cell(ref, value, inline=False):
        if isinstance(value, (int, float)):
            return f'<c r="{ref}"><v>{value}</v></c>'
        if inline:
            return f'<c r="{ref}" t="inlineStr"><is><t>{escape(value)}</t></is></c>'
        return f'<c r="{ref}" t="s"><v>{shared_index(value)}</v></c>'

    header = "id,date,customer,city,product,quantity,amount,note".split(",")
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as book:
        for name, text in XLSX_PARTS.items():
            book.writestr(name, text)
        with book.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as sheet:
            sheet.write(b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                        b'<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                        b"<sheetData>")
            rows = ['<row r="1">' + "".join(cell(f"{column(i)}1", h) for i, h in enumerate(header)) + "</row>"]
            n = 0
            while True:
                n += 1
                r = n + 1
                note = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 9)))
                values = [n, "2024-%02d-%02d" % (1 + n % 12, 1 + n % 28), "customer %d" % rng.randint(1, 500),
                          rng.choice(WORDS[-12:-8]), "item-%d" % rng.randint(1, 999), rng.randint(1, 40),
                          round(rng.random() * 1000, 2), note]
                rows.append(f'<row r="{r}">' + "".join(
                    cell(f"{column(i)}{r}", v, inline=(i == 7)) for i, v in enumerate(values)) + "</row>")
                if len(rows) >= 2048:
                    sheet.write("".join(rows).encode())
                    rows = []
                    # The compressed size so far, as the zip writer has flushed it.
                    if book.fp.tell() >= target:
                        break
            sheet.write(("".join(rows) + "</sheetData></worksheet>").encode())
        strings = "".join(f"<si><t>{escape(t)}</t></si>" for t in shared)
        book.writestr("xl/sharedStrings.xml",
                      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                      f'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                      f'count="{len(shared)}" uniqueCount="{len(shared)}">{strings}</sst>')


def main():
    kind, path, megabytes = sys.argv[1], sys.argv[2], float(sys.argv[3])
    target = int(megabytes * 1_000_000)
    rng = random.Random(47)
    if kind == "xlsx":
        write_xlsx(path, target, rng)
        return
    if kind in ("oneline", "words"):
        parts = one_line_parts(rng) if kind == "oneline" else word_parts(rng)
        written = 0
        with open(path, "w", encoding="utf-8", newline="") as out:
            while written < target:
                block = "".join(next(parts) for _ in range(4096))
                out.write(block)
                written += len(block)
        return
    lines = {"text": text_lines, "stray": text_lines, "csv": csv_rows, "shortcsv": short_csv_rows}[kind](rng)
    written = 0
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        block = []
        for line in lines:
            block.append(line)
            written += len(line) + 1
            if len(block) >= 4096 or written >= target:
                out.write("\n".join(block) + "\n")
                block = []
            if written >= target:
                break
    if kind == "stray":
        with open(path, "ab") as out:
            out.write(b"\xff\n")


if __name__ == "__main__":
    main()
