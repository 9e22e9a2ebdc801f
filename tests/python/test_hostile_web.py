"""Hostile pages, Google Docs exports and saved element lists, each loaded in a child process
under a memory limit and a timeout (see hostile.py): every one ends in a result or a clear
exception naming the limit that stopped it, in bounded time and memory."""

import base64
import json
import struct
import zlib

import pytest

import hostile

FLAT = """
from qavo_vodoziv.loader.html import HTMLFlatLoader
from qavo_vodoziv.parser.html import HTMLFlatParser
from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
elements = HTMLFlatLoader().load(PAGE, **KWARGS)
chunks = StructuredElementChunker().chunk(HTMLFlatParser().parse(elements))
result = {"elements": len(elements), "text": sum(len(e["text"]) for e in elements),
          "largest_chunk": max((len(c["text"]) for c in chunks), default=0)}
"""

NESTED = """
from qavo_vodoziv.loader.html import HTMLNestedLoader
from qavo_vodoziv.parser.html import HTMLNestedParser
elements = HTMLNestedParser().parse(HTMLNestedLoader().load(PAGE, **KWARGS), **KWARGS)
result = {"elements": len(elements), "text": sum(len(e["text"]) for e in elements)}
"""


def page(body, head=""):
    return f"<html><head>{head}</head><body>{body}</body></html>"


def png_header(width, height):
    """The start of a PNG that declares its size (never decoded by the checks)."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + ihdr + struct.pack(">I", zlib.crc32(b"IHDR" + ihdr))


def nested_tables(depth, words):
    inner = "word " * words
    for _ in range(depth):
        inner = f"<table><tr><td>{inner}</td><td>z</td></tr><tr><td>a</td><td>b</td></tr></table>"
    return page(inner)


def images_and_tables(count):
    # One table whose header rows cut it into `count` tables, each with an image in a cell.
    rows = "".join(f'<tr><th>h{i}</th></tr><tr><td><img src="i{i}.png"></td></tr>' for i in range(count))
    return page(f"<table>{rows}</table>")


# name, page, keyword arguments, the exception expected (None: a result) and text it names, and
# for a result how many times the page's size its text may be (None: only the memory bound).
HTML_CASES = [
    ("deep nesting", page("<div>" * 100_000 + "x"), {}, "ValueError", "max_depth=4096", None),
    ("head of many meta tags", page("<p>x</p>" * 20_000, "".join(f'<meta name="k{i}" content="{"v" * 20}">' for i in range(20_000))),
     {}, "ValueError", "max_output_bytes=", None),
    ("span grid", page("<table>" + ('<tr><td colspan="1000">' + "y" * 100 + "</td></tr>") * 3000 + "</table>"), {},
     "ValueError", "max_table_cells=1000000", None),
    ("padded spans", page('<table><tr>' + '<td colspan="1000" rowspan="65534">x</td>' * 50 + "</tr></table>"), {}, None, None,
     None),
    ("nested tables", nested_tables(40, 20), {}, None, None, 20),
    ("many attributes", page('<div ' + " ".join(f"a{i}=x" for i in range(100_000)) + ">x</div>"), {}, "ValueError",
     "max_attributes=1000", None),
    ("images in many tables", images_and_tables(20_000), {}, None, None, 20),
]

SVG_CASES = [
    ("svg of a huge canvas", page('<svg width="40000" height="40000"><rect width="9" height="9"/></svg>'), "max_svg_pixels="),
    ("svg embedding a huge picture", page('<svg width="9" height="9"><image href="data:image/png;base64,'
                                          + base64.b64encode(png_header(30_000, 30_000)).decode() + '"/></svg>'),
     "max_svg_pixels="),
    ("svg of many elements", page('<svg width="9" height="9">' + '<rect width="9" height="9"/>' * 150_000 + "</svg>"),
     "max_svg_elements=100000"),
    ("svg filter chain", page('<svg width="2000" height="2000"><filter id="f">' + '<feGaussianBlur stdDeviation="50"/>' * 500
                              + '</filter><rect width="2000" height="2000" filter="url(#f)"/></svg>'),
     "max_svg_filter_primitives=100"),
]


@pytest.mark.parametrize("name, html, kwargs, raises, match, ratio", HTML_CASES, ids=[c[0] for c in HTML_CASES])
@pytest.mark.parametrize("road", [FLAT, NESTED], ids=["flat", "nested"])
def test_hostile_pages_on_both_html_roads(road, name, html, kwargs, raises, match, ratio):
    outcome = hostile.run(road, PAGE=html, KWARGS=kwargs)
    result = hostile.check(outcome, raises=raises, match=match)
    if ratio is not None:
        # Small in, small out: no padding or repetition multiplies the page.
        assert result["text"] < ratio * len(html), result
        if "largest_chunk" in result:
            assert result["largest_chunk"] < 20_000, result


@pytest.mark.parametrize("name, html, match", SVG_CASES, ids=[c[0] for c in SVG_CASES])
def test_hostile_svg_drawings(name, html, match):
    hostile.check(hostile.run(FLAT, PAGE=html, KWARGS={}), raises="ValueError", match=match)


def test_limits_are_settings_of_the_load():
    html = page("<div>" * 5000 + "x")
    assert hostile.check(hostile.run(FLAT, PAGE=html, KWARGS={"max_depth": 6000}))["elements"] == 1
    hostile.check(hostile.run(NESTED, PAGE=html, KWARGS={"max_depth": 4000}), raises="ValueError", match="max_depth=4000")
    assert hostile.check(hostile.run(NESTED, PAGE=html, KWARGS={"max_depth": 6000}))["elements"] == 1


def test_pages_declaring_costly_charsets_decode_whole_in_proportion(tmp_path):
    # Every byte undecodable, or a charset no browser reads: each of these took minutes. The
    # time per byte at two sizes is html_flat_loader_bench's BM_DecodeCostlyCharset; here a page
    # four times the size gives one element with four times the text, nothing dropped or repeated.
    payloads = {
        "shift_jis": lambda n: b"\xff" * n,
        "big5": lambda n: b"\xff" * n,
        "iso-2022-jp": lambda n: b"\x1b$B\xff" * (n // 4),
        "punycode": lambda n: b"a" * (n // 3) + b"-" + b"z" * (2 * n // 3),
    }
    for charset, payload in payloads.items():
        texts = []
        for n in (50_000, 200_000):
            path = tmp_path / f"{charset}.html"
            path.write_bytes(b'<html><head><meta charset="' + charset.encode() + b'"></head><body><p>' + payload(n)
                             + b"</p></body></html>")
            result = hostile.check(hostile.run(FLAT, PAGE=str(path), KWARGS={}))
            assert result["elements"] == 1, (charset, n, result)
            texts.append(result["text"])
        assert texts[0] >= 50_000 // 4 and abs(texts[1] - 4 * texts[0]) <= 4, (charset, texts)


GOOGLE = """
import os, tempfile
from qavo_vodoziv.loader.google import GoogleDocsJSONLoader
path = os.path.abspath("doc.json")  # in the case's own temporary folder
with open(path, "w") as f:
    f.write(DOC)
elements = GoogleDocsJSONLoader().load(path)
result = {"elements": len(elements), "text": sum(len(e["text"]) for e in elements)}
"""


def gd_para(text):
    return {"paragraph": {"elements": [{"textRun": {"content": text}}]}}


def gd_table(rows):
    return {"table": {"rows": len(rows), "tableRows": [{"tableCells": cells} for cells in rows]}}


def gd_cell(text, **style):
    cell = {"content": [gd_para(text)]}
    if style:
        cell["tableCellStyle"] = style
    return cell


def gd_nested_tables(depth):
    text = json.dumps(gd_para("core"))
    for _ in range(depth):
        text = '{"table": {"rows": 1, "tableRows": [{"tableCells": [{"content": [' + text + "]}]}]}}"
    return '{"body": {"content": [' + text + "]}}"


def gd_body(*content, **extra):
    return json.dumps({"body": {"content": list(content)}, **extra})


GOOGLE_CASES = [
    ("json nested 100,000 deep", '{"body": {"content": [' + "[" * 100_000 + "]" * 100_000 + "]}}", "RecursionError", None),
    ("tables nested 12,000 deep", gd_nested_tables(12_000), "RecursionError", None),
    ("tables nested 1,200 deep", gd_nested_tables(1_200), "ValueError", "max_depth=1000"),
    ("row spans carried over missing cells",
     gd_body(gd_table([[gd_cell("x" * 200 + str(i), rowSpan=1000) for i in range(1000)]] + [[gd_cell("y")] for _ in range(999)])),
     None, None),
    ("padding of a wide column", gd_body(gd_table([[gd_cell("w" * 790) for _ in range(5)]]
                                                 + [[gd_cell("s") for _ in range(5)] for _ in range(8000)])), None, None),
    ("a footnote referred to 20,000 times",
     gd_body({"paragraph": {"elements": [{"footnoteReference": {"footnoteId": "f", "footnoteNumber": "1"}}] * 20_000}},
             footnotes={"f": {"content": [gd_para("F" * 100_000)]}}),
     "ValueError", "max_output_bytes="),
]


@pytest.mark.parametrize("name, doc, raises, match", GOOGLE_CASES, ids=[c[0] for c in GOOGLE_CASES])
def test_hostile_google_docs_exports(name, doc, raises, match):
    result = hostile.check(hostile.run(GOOGLE, DOC=doc), raises=raises, match=match)
    if result is not None:
        assert result["text"] < 20 * len(doc), result


JSON_ELEMENTS = """
import os, tempfile
from qavo_vodoziv.loader.json import JSONElementsLoader, BraskoJSONLoader, KeldoJSONLoader
path = os.path.abspath("saved.json")  # in the case's own temporary folder
with open(path, "w") as f:
    f.write(DOC)
result = len(globals()[LOADER]().load(path))
"""


@pytest.mark.parametrize("loader", ["JSONElementsLoader", "BraskoJSONLoader", "KeldoJSONLoader"])
def test_saved_json_nested_too_deep_fails_as_pythons_reader_fails(loader):
    doc = '[{"text": "t", "metadata": {"source": "s", "source_type": "t", "loaded_datetime": "d", "deep": ' \
          + "[" * 100_000 + "]" * 100_000 + "}}]"
    hostile.check(hostile.run(JSON_ELEMENTS, DOC=doc, LOADER=loader), raises="RecursionError")


SMALL_STACK = """
import os, tempfile, threading
from qavo_vodoziv.loader.json import JSONElementsLoader
path = os.path.abspath("saved.json")  # in the case's own temporary folder
with open(path, "w") as f:
    f.write(DOC)
outcome = {}
def load():
    try:
        outcome["result"] = len(JSONElementsLoader().load(path))
    except BaseException as e:
        outcome["error"] = e
threading.stack_size(STACK)
thread = threading.Thread(target=load)
thread.start()
thread.join()
if "error" in outcome:
    raise outcome["error"]
result = outcome["result"]
"""


@pytest.mark.parametrize("depth, raises", [(4_000, "RecursionError"), (200, None)])
def test_saved_json_nested_past_a_small_thread_stack_fails_without_ending_the_process(depth, raises):
    # A host thread may have far less stack than the main thread: nesting the depth bound
    # allows but the thread cannot hold is an error of the file, not a crash of the process.
    doc = '[{"text": "t", "metadata": {"source": "s", "source_type": "t", "loaded_datetime": "d", "deep": ' \
          + "[" * depth + "]" * depth + "}}]"
    result = hostile.check(hostile.run(SMALL_STACK, DOC=doc, STACK=256 * 1024), raises=raises)
    assert raises or result == 1


def test_memory_running_out_is_an_error_of_the_page_not_an_empty_answer():
    # The parser has every page's metadata copied into each element: with the output bound
    # lifted and too little memory, it fails with MemoryError instead of answering nothing.
    html = page("<p>x</p>" * 20_000, "".join(f'<meta name="k{i}" content="{"v" * 20}">' for i in range(20_000)))
    kwargs = {"max_output_bytes": 1 << 40}
    outcome = hostile.run(NESTED, memory_limit=700 << 20, PAGE=html, KWARGS=kwargs)
    hostile.check(outcome, raises="MemoryError")


SERVICE_JSON = """
import os, tempfile
from qavo_vodoziv.loader.json import BraskoJSONLoader, BraskoScrapeJSONLoader
path = os.path.abspath("saved.json")  # in the case's own temporary folder
with open(path, "w") as f:
    f.write(DOC)
result = len(globals()[LOADER]().load(path))
"""

SCRAPE_BASE = {"source": "s", "source_type": "brasko", "loaded_datetime": "2024-01-01 00:00:00"}

SERVICE_CASES = [
    # Every record is written under the union of all records' members: 40,000 records of one
    # member each would be 1.6 billion cells.
    ("records of distinct members", "BraskoJSONLoader", json.dumps({"data": [{f"k{i}": i} for i in range(40_000)]})),
    # The load's metadata goes into every record's element.
    ("large metadata over many records", "BraskoScrapeJSONLoader",
     json.dumps({"element_metadata": {**SCRAPE_BASE, "pad": "m" * 1_000_000},
                 "brasko_scrape_result": {"content": [{"a": 1}] * 100_000}})),
]


@pytest.mark.parametrize("name, loader, doc", SERVICE_CASES, ids=[c[0] for c in SERVICE_CASES])
def test_service_records_never_multiply_past_the_output_limit(name, loader, doc):
    hostile.check(hostile.run(SERVICE_JSON, DOC=doc, LOADER=loader), raises="ValueError", match="max_output_bytes=")
