#!/usr/bin/env python3
"""The flat HTML walk in Python, as a peer of HTMLFlatLoader for the ratio benchmark: the page
parsed by BeautifulSoup over lxml, the head's meta tags and title, then the body walked
bottom-up with the same merging (links, paragraphs, headings, lists and list items, table
cells, rows and tables with their row and column spans, header and footer rows, media carried
up and images following their table) and the tables written as pipe Markdown by tabulate,
unpadded where padding would multiply them. Inline SVG drawings are not rasterised here.

load(path) answers the list of element maps.
"""
import datetime
import re
import uuid
from urllib.parse import urljoin, urlsplit

from bs4 import BeautifulSoup, Comment, NavigableString, Tag
from tabulate import tabulate

LEAVES = {"br", "img", "input", "svg", "audio", "video", "iframe", "embed"}
REMOVED = {"script", "style"}
HEADINGS = {"h1", "h2", "h3", "h4", "h5", "h6"}
MAX_REPEATED_CELL_TEXT = 100
MAX_LINE = 4000
MAX_PADDING_RATIO = 4


def clean_text(text):
    return " ".join(text.split())


def resolve(url, base):
    parts = urlsplit(url)
    if parts.scheme or parts.netloc or not base:
        return url
    b = urlsplit(base)
    if not b.scheme or not b.netloc:
        return url
    return urljoin(base, url)


def item(text, tag=None, **extra):
    md = {}
    if tag is not None:
        md["html_tags"] = [tag]
    md.update(extra)
    return {"text": text, "structure": "uncategorized", "metadata": md}


def medium(address, content_type):
    return {"media_id": str(uuid.uuid4()), "media_type": "image", "media_content": address,
            "media_content_type": content_type}


def tags_of(el):
    return el["metadata"].get("html_tags") or []


def is_image(el):
    tags = tags_of(el)
    media = el["metadata"].get("media")
    return bool(tags) and tags[-1] in ("img", "svg") and bool(media) and bool(media[0].get("media_id"))


def handle_base(node, source):
    if isinstance(node, NavigableString):
        text = clean_text(str(node))
        return [item(text)] if text else []
    name = node.name
    if name in REMOVED:
        return []
    if name == "br":
        return [item("\n")]
    if name == "img":
        src = node.get("src")
        if not src:
            return []
        m = medium(resolve(src, source), "url")
        return [item("[%s]" % m["media_id"], "img", media=[m], alternate_text=node.get("alt") or "")]
    if name in ("iframe", "embed"):
        src = node.get("src")
        return [item("(%s)" % resolve(src, source), name)] if src else []
    if name == "input":
        if (node.get("type") or "").strip().lower() in ("hidden", "password"):
            return []
        text = node.get("placeholder") or node.get("value")
        return [item(text, "input")] if text else []
    if name in ("audio", "video"):
        src = node.get("src")
        if not src:
            first = node.find(True, recursive=False)
            if first is not None and first.get("src") and first.get("type"):
                src = first.get("src")
        return [item(resolve(src, source), name)] if src else []
    return []  # svg: not rasterised on this side


def combine(combined, md):
    for key, value in md.items():
        if key == "row_item":
            continue
        if key == "html_tags":
            combined.setdefault(key, None)
            continue
        if key not in combined:
            combined[key] = value
        elif isinstance(combined[key], dict) and isinstance(value, dict):
            combined[key].update(value)
        elif isinstance(combined[key], list):
            combined[key] = combined[key] + (value if isinstance(value, list) else [value])
        elif isinstance(value, list):
            combined[key] = [combined[key]] + value
        else:
            combined[key] = [combined[key], value]


def media_filter(contents):
    filtered, out = set(), []
    for c in contents:
        media = c["metadata"].get("media")
        if media:
            carrier = bool(tags_of(c)) and tags_of(c)[-1] not in ("img", "svg")
            skip = False
            for m in media:
                if carrier:
                    filtered.add(m["media_id"])
                elif m["media_id"] in filtered:
                    skip = True
            if skip:
                continue
        out.append(c)
    return out


def flatten(contents, separator=" "):
    md, text = {}, ""
    for c in media_filter(contents):
        combine(md, c["metadata"])
        tags = tags_of(c)
        if c["text"] == "\n":
            text = text.strip() + "\n"
        elif tags and tags[-1] in ("ul", "ol"):
            text += "\n" + c["text"] + "\n"
        else:
            text += c["text"] + separator
    return {"text": text.strip(), "structure": "uncategorized", "metadata": md}


def extract_media(contents, parent_tag=None, href=None):
    kept, seen = [], set()
    for c in contents:
        if tags_of(c) and tags_of(c)[-1] in ("img", "svg") and c["metadata"].get("media"):
            mid = c["metadata"]["media"][0]["media_id"]
            if mid and mid not in seen:
                seen.add(mid)
                kept.append(c)
    for c in kept:
        if parent_tag:
            c["metadata"]["html_tags"] = [parent_tag] + tags_of(c)
        if href is not None:
            c["metadata"]["href"] = href
    return kept


def with_media(el, images):
    if images:
        el["metadata"]["media"] = [i["metadata"]["media"][0] for i in images]
    return [el] + images


def flatten_block(contents, tag, href=None):
    if not contents:
        return []
    images = extract_media(contents, tag, href)
    if all(is_image(c) for c in contents):
        return images
    el = flatten(contents)
    if href is not None:
        el["text"] = "[%s](%s)" % (el["text"], href)
        el["metadata"]["href"] = href
    el["metadata"]["html_tags"] = [tag]
    return with_media(el, images)


def handle_list(tag, contents):
    lines, md, number = [], {}, 1
    for c in media_filter(contents):
        combine(md, c["metadata"])
        marker = "-" if tag == "ul" else "%d." % number
        number += tag != "ul"
        lines.append(marker + " " + c["text"].replace("\n", "\n" + " " * (len(marker) + 1)))
    el = {"text": "\n".join(lines).strip(), "structure": "uncategorized", "metadata": md}
    md["html_tags"] = [tag]
    return with_media(el, extract_media(contents, tag))


def handle_cell(node, tag, contents):
    el = flatten(contents, "\n")
    el["metadata"]["html_tags"] = [tag]
    for key in ("colspan", "rowspan"):
        if node.get(key):
            el["metadata"][key] = node.get(key)
    return with_media(el, extract_media(contents))


def handle_row(contents):
    if not contents:
        return []
    images = extract_media(contents)
    cells = [c for c in contents if c not in images and tags_of(c) and tags_of(c)[-1] in ("td", "th")]
    row = {"text": "", "structure": "uncategorized", "metadata": {"row_item": cells, "html_tags": ["tr"]}}
    return with_media(row, images)


def span(text, default, cap):
    m = re.match(r"[ \t\n\f\r]*\+?(\d+)", text or "")
    if not m:
        return default
    return min(int(m.group(1)), cap)


def lay_out(rows):
    n, placed, covered, width = len(rows), [], [], 0
    for r, row in enumerate(rows):
        cursor = 0
        for cell in row["metadata"]["row_item"]:
            col = cursor
            while col < len(covered) and covered[col] > 0:
                col += 1
            rs = span(cell["metadata"].get("rowspan"), 1, 65534)
            rs = rs or n - r
            cs = max(span(cell["metadata"].get("colspan"), 1, 1000), 1)
            covered += [0] * (col + cs - len(covered))
            for c in range(col, col + cs):
                covered[c] = rs
            placed.append((r, col, rs, cs, cell["text"]))
            cursor = col + cs
            width = max(width, col + cs)
        covered = [c - 1 if c > 1 else 0 for c in covered]
    grid = [[""] * width for _ in range(n)]
    for r, col, rs, cs, text in placed:
        repeat = len(text.encode()) <= MAX_REPEATED_CELL_TEXT
        for dr in range(rs):
            if r + dr >= n:
                break
            for dc in range(cs):
                if repeat or not (dr or dc):
                    grid[r + dr][col + dc] = text
    return grid


def split_tables(rows, grid):
    types = []
    for row in rows:
        tags = tags_of(row)
        if "thead" in tags:
            types.append("header")
        elif "tfoot" in tags:
            types.append("footer")
        elif all("th" in tags_of(c) for c in row["metadata"]["row_item"]):
            types.append("header")
        else:
            types.append("body")
    if not types:
        return []
    if types[0] != "header":
        grid = [["Data %d" % (k + 1) for k in range(len(grid[0]) if grid else 0)]] + grid
        types = ["header"] + types
    tables, header, body, footer = [], None, [], []
    for idx, (kind, row) in enumerate(zip(types, grid)):
        if kind == "header":
            if idx > 0 and types[idx - 1] != "header":
                tables.append(([header] if header is not None else []) + body + footer)
                header, body, footer = None, [], []
            if header is None:
                header = row
            else:
                w = max(len(header), len(row))
                header = [(header[c] if c < len(header) else "") + "\n" + (row[c] if c < len(row) else "")
                          for c in range(w)]
        elif kind == "footer":
            footer.append(row)
        else:
            body.append(row)
    tables.append(([header] if header is not None else []) + body + footer)
    return tables


def markdown(table):
    header, body = (table[0], table[1:]) if table else ([], [])
    clean = lambda s: s.replace("|", "\\|").replace("\r\n", "<br>").replace("\r", "<br>").replace("\n", "<br>")
    header = [clean(h) for h in header]
    body = [[clean(c) for c in row] for row in body]
    cols = max([len(header)] + [len(r) for r in body])
    widths = [max([len(header[c]) if c < len(header) else 0] + [len(r[c]) for r in body if c < len(r)] + [3])
              for c in range(cols)]
    unpadded = sum(len(c) for c in header) + sum(len(c) for r in body for c in r) + 1
    if sum(widths) + 3 * cols > MAX_LINE or sum(widths) * (len(body) + 2) > MAX_PADDING_RATIO * unpadded:
        lines = ["| " + " | ".join(header) + " |", "|" + "|".join("-" * cols) + "|"]
        lines += ["| " + " | ".join(r) + " |" for r in body]
        return "\n".join(lines)
    return tabulate(body, headers=header, tablefmt="pipe", showindex=False)


def handle_table(contents):
    rows = [c for c in contents if "tr" in tags_of(c)]
    others = [c for c in contents if "tr" not in tags_of(c)]
    out, placed = [], set()
    for table in split_tables(rows, lay_out(rows)):
        text = markdown(table)
        el = {"text": text, "structure": "table", "metadata": {"html_tags": ["table"], "raw_table": table}}
        taken = [i for i, o in enumerate(others)
                 if i not in placed and o["metadata"].get("media") and o["text"] in text]
        for i in taken:
            placed.add(i)
            media = el["metadata"].setdefault("media", [])
            for m in others[i]["metadata"]["media"]:
                if m not in media:
                    media.append(m)
        out.append(el)
        out += [others[i] for i in taken]
    return out + [o for i, o in enumerate(others) if i not in placed]


def merge(node, contents, source):
    tag = node.name
    if tag == "a":
        if not contents:
            return []
        return flatten_block(contents, "a", resolve(node.get("href") or "", source))
    if tag == "p" or tag in HEADINGS:
        return flatten_block(contents, tag)
    if tag in ("ul", "ol"):
        return handle_list(tag, contents)
    if tag == "li":
        if not contents:
            return []
        el = flatten(contents)
        el["metadata"]["html_tags"] = ["li"]
        return with_media(el, extract_media(contents, "li"))
    if tag in ("td", "th"):
        return handle_cell(node, tag, contents)
    if tag == "tr":
        return handle_row(contents)
    if tag == "table":
        return handle_table(contents)
    for c in contents:
        c["metadata"]["html_tags"] = [tag] + tags_of(c)
    return contents


def walk(node, source):
    if isinstance(node, Comment):
        return []
    if isinstance(node, NavigableString) or node.name in LEAVES or node.name in REMOVED:
        return handle_base(node, source)
    contents = []
    for child in node.children:
        if isinstance(child, (Tag, NavigableString)) and not isinstance(child, Comment):
            contents += walk(child, source)
    return merge(node, contents, source)


def head_metadata(soup, source):
    md = {"source_type": "html", "source": source,
          "loaded_datetime": datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")}
    head = soup.head
    for meta in head.find_all("meta", recursive=False) if head else []:
        if meta.get("charset") is not None:
            md["charset"] = meta["charset"]
            continue
        content = meta.get("content")
        if content is None:
            continue
        key = meta.get("property") or meta.get("name") or meta.get("http-equiv")
        if key is not None:
            md[key] = content
    title = soup.find("title")
    if title is not None and title.string and title.string.strip():
        md["title"] = title.string.strip()
    return md


def load(path):
    with open(path, "rb") as fh:
        raw = fh.read()
    soup = BeautifulSoup(raw, "lxml")
    head = head_metadata(soup, path)
    out = []
    if "title" in head:
        out.append({"text": head["title"], "structure": "title", "metadata": dict(head, html_tags=["title"])})
    body = soup.body
    items = walk(body, path) if body is not None else []
    for el in items:
        md = dict(head)
        md.update(el["metadata"])
        if "row_item" in md:
            md["row_item"] = [dict(head, **c["metadata"]) for c in md["row_item"]]
        out.append({"text": el["text"], "structure": el["structure"], "metadata": md})
    return out
