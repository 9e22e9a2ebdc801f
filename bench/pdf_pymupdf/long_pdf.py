#!/usr/bin/env python3
"""Writes a long PDF for the loader's memory figures: every page holds a few paragraphs, a
colour picture placed a little off its own proportions (so it is redrawn), and every tenth page
a black and white scan of the whole page. Each page's pictures are its own (they differ in a
row), so that every one is decoded, redrawn and encoded.

usage: long_pdf.py <out.pdf> [pages]   (default 2000)
"""
import sys

import fitz


def marked(samples, mark):
    """The samples with `mark` written into the first bytes of the first row."""
    out = bytearray(samples)
    out[: len(mark)] = mark
    return bytes(out)


def picture(w, h, seed):
    """A chart-like picture: blocks of flat colour."""
    samples = bytearray(w * h * 3)
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * 3
            bx, by = x // 40, y // 30
            samples[i] = (bx * 37 + seed * 11) & 0xFF
            samples[i + 1] = (by * 53) & 0xFF
            samples[i + 2] = ((bx + by) * 29) & 0xFF
    return bytes(samples)


def scan(w, h):
    samples = bytearray(w * h)
    for y in range(h):
        for x in range(w):
            ink = (y // 14) % 3 != 2 and (x // 9 + y // 14) % 5 != 0 and 80 < x < w - 80 and 60 < y < h - 60
            samples[y * w + x] = 0 if ink and (x + y) % 4 else 255
    return bytes(samples)


def main():
    out = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    pictures = [picture(320, 240, s) for s in range(3)]
    page_scan = scan(1240, 1754)
    doc = fitz.open()
    for i in range(pages):
        page = doc.new_page(width=595, height=842)
        y = 72
        for p in range(4):
            text = ("Page %d, paragraph %d: " % (i + 1, p + 1)) + "the quick brown fox jumps over the lazy dog " * 3
            page.insert_textbox(fitz.Rect(72, y, 523, y + 60), text, fontsize=10)
            y += 70
        mark = b"%08d" % i
        own = fitz.Pixmap(fitz.csRGB, 320, 240, marked(pictures[i % 3], mark), False)
        page.insert_image(fitz.Rect(72, 400, 372, 640), stream=own.tobytes("png"), keep_proportion=False)
        if i % 10 == 9:
            mark = bytes(0 if c == ord("1") else 255 for c in bin(i)[2:].encode())
            own = fitz.Pixmap(fitz.csGRAY, 1240, 1754, marked(page_scan, mark), False)
            page.insert_image(fitz.Rect(0, 0, 595, 842), stream=own.tobytes("png"), keep_proportion=False,
                              overlay=False)
    doc.save(out, deflate=True, deflate_images=True)


if __name__ == "__main__":
    main()
