#!/usr/bin/env python3
"""Side by side on the same files: our MuPDF-based loaders against a python3-fitz script
that builds the same elements (text dictionary, links, font statistics, image redraw with
Pillow, page images at 150 dpi).

usage: compare_fitz.py <build dir> [repeat]
"""
import base64
import io
import json
import os
import resource
import subprocess
import sys
import time
import uuid

import fitz

try:
    from PIL import Image
    import numpy as np
except ImportError:  # the redraw is then skipped on the Python side
    Image = None

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.environ.get("QAVO_CORPUS_DIR", os.path.join(HERE, "..", "..", "..", "shared", "corpus"))
FILES = [
    "regulation_pdf/Perba_BAPETEN_2_2025_Keselamatan_Radiasi_Gauging.pdf",
    "regulation_pdf/Pergub_Bali_2_2021_Perubahan_Pergub_58_2019.pdf",
    "regulation_pdf/POJK_13_2024_Transparansi_Suku_Bunga_Dasar_Kredit.pdf",
    "regulation_pdf/Permenkominfo_14_2021_Perubahan.pdf",
    "pdf/pdfplumber_federal-register-2020-17221.pdf",
    "pdf/docling_redp5110_sampled.pdf",
    "pdf/pymupdf_chinese-tables.pdf",
    "pdf/icdar2013_us-012.pdf",
]


def media(b64):
    return {"media_id": "image_" + uuid.uuid4().hex, "media_type": "image",
            "media_content": b64, "media_content_type": "base64"}


def coords(b):
    return [round(b[0]), round(b[2]), round(b[3]), round(b[1])]


def fix_image(data, t):
    if Image is None:
        return data
    im = Image.open(io.BytesIO(data))
    im.load()
    if im.mode == "CMYK":
        im = im.convert("RGB")
    a, b, c, d = t[:4]
    w, h = im.size
    m = np.array([[a / w, c / h], [b / w, d / h]], dtype=float)
    if abs(a * d - b * c) < 1e-12 or (a * a + b * b) == 0 or (c * c + d * d) == 0:
        out = io.BytesIO(); im.save(out, format="PNG"); return out.getvalue()
    ppp = max(w / (a * a + b * b) ** 0.5, h / (c * c + d * d) ** 0.5)
    corners = np.array([[0, 0], [w, 0], [0, h], [w, h]], dtype=float) @ m.T * ppp
    mn, mx = corners.min(axis=0), corners.max(axis=0)
    ow, oh = max(1, int(np.ceil(mx[0] - mn[0]))), max(1, int(np.ceil(mx[1] - mn[1])))
    inv = np.linalg.inv(m)
    bias = inv @ (mn / ppp)
    s = inv / ppp
    im = im.transform((ow, oh), Image.AFFINE, (s[0][0], s[0][1], bias[0], s[1][0], s[1][1], bias[1]),
                      resample=Image.BICUBIC)
    out = io.BytesIO(); im.save(out, format="PNG"); return out.getvalue()


def find_link(r, links):
    for ln in links:
        f = ln["from"]
        lw, lh = f[2] - f[0], f[3] - f[1]
        red = fitz.Rect(f[0] + .1 * lw, f[1] + .1 * lh, f[2] - .1 * lw, f[3] - .1 * lh)
        if red.intersects(r):
            return ln
    return None


def page_image(page, number, base, structure="image", dpi=150):
    z = dpi / 72
    b64 = base64.b64encode(page.get_pixmap(matrix=fitz.Matrix(z, z)).tobytes("png")).decode()
    w, h = round(page.rect.width), round(page.rect.height)
    return {"text": "", "structure": structure, "metadata": dict(base, media=[media(b64)],
            coordinates=[0, w, h, 0], layout_width=w, layout_height=h,
                                                             page_number=number)}


def image_element(block, idx, base, w, h):
    data = block.get("image")
    if not data:
        return None
    if "transform" in block:
        data = fix_image(data, block["transform"])
    m = media(base64.b64encode(data).decode())
    return {"text": "[%s]" % m["media_id"], "structure": "image",
            "metadata": dict(base, coordinates=coords(block["bbox"]), layout_width=w,
                             layout_height=h, page_number=idx + 1, media=[m])}


def load_blocks(path, spans=False):
    base = {"source": os.path.basename(path), "source_type": "pdf", "loaded_datetime": "x"}
    out = []
    with fitz.open(path, filetype="pdf") as doc:
        for idx, page in enumerate(doc):
            w, h = round(page.rect.width), round(page.rect.height)
            links = [l for l in page.get_links() if l.get("uri")]
            els = []
            for block in page.get_text("dict")["blocks"]:
                if "lines" in block:
                    text, freq, uris = "", {}, []
                    for line in block["lines"]:
                        lt = ""
                        for s in line["spans"]:
                            st = s["text"]
                            ln = find_link(s["bbox"], links)
                            if ln:
                                st = "[%s](%s)" % (st, ln["uri"]); uris.append(ln["uri"]); links.remove(ln)
                            style = (round(s["size"]), s["font"], "#%06x" % s["color"])
                            if spans:
                                els.append({"text": st, "structure": "uncategorized", "metadata": dict(
                                    base, font_size=style[0], font_family=style[1], font_color=style[2],
                                    coordinates=coords(s["bbox"]), links=[ln["uri"]] if ln else [],
                                    layout_width=w, layout_height=h, page_number=idx + 1)})
                                continue
                            lt += st
                            freq[style] = freq.get(style, 0) + len(s["text"])
                        if spans:
                            continue
                        if text and not text[-1].isspace() and not lt[:1].isspace():
                            text += " "
                        text += lt
                    if spans or not text.strip():
                        continue
                    ranked = sorted(freq.items(), key=lambda kv: -kv[1])
                    top = ranked[0][0]
                    els.append({"text": text.strip(), "structure": "uncategorized", "metadata": dict(
                        base, font_size=top[0], font_family=top[1], font_color=top[2],
                        coordinates=coords(block["bbox"]), links=uris, layout_width=w,
                        layout_height=h, page_number=idx + 1,
                        sorted_element_format=[list(k) for k, _ in ranked])})
                elif "image" in block:
                    e = image_element(block, idx, base, w, h)
                    if e:
                        els.append(e)
            if not els:
                els = [page_image(page, idx + 1, base)]
            out.extend(els)
    return out


def load_pages(path):
    base = {"source": os.path.basename(path), "source_type": "pdf", "loaded_datetime": "x"}
    with fitz.open(path) as doc:
        return [page_image(page, i + 1, base, "page") for i, page in enumerate(doc)]


PY = {"PyMuPDFLoader": load_blocks, "PyMuPDFSpanLoader": lambda p: load_blocks(p, spans=True),
      "PDFPageLoader": load_pages}


def main():
    build = sys.argv[1]
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    files = [os.path.join(CORPUS, f) for f in FILES if os.path.exists(os.path.join(CORPUS, f))]
    tool = os.path.join(build, "bench", "pdf_pymupdf", "pdf_pymupdf_time")
    print("%-18s %8s %12s %12s %8s %10s" % ("loader", "pages", "ours p/s", "fitz p/s", "speedup", "ours MB"))
    for name, fn in PY.items():
        ours = json.loads(subprocess.check_output([tool, name, str(repeat)] + files))
        pages = 0
        t0 = time.perf_counter()
        for _ in range(repeat):
            for f in files:
                fn(f)
                with fitz.open(f) as d:
                    pages += d.page_count
        py_s = time.perf_counter() - t0
        ours_ps = ours["pages"] / ours["seconds"]
        py_ps = pages / py_s
        print("%-18s %8d %12.1f %12.1f %7.2fx %10.1f" % (name, ours["pages"], ours_ps, py_ps,
                                                           ours_ps / py_ps, ours["peak_rss_kb"] / 1024))
    print("fitz process peak RSS: %.1f MB" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))


if __name__ == "__main__":
    main()
