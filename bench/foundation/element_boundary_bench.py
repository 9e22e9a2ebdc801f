"""Cost of element lists crossing the Python boundary, beside CPython's own json on the same list.

Run with the build's package on the path:
    PYTHONPATH=<build>/python /usr/bin/python3 bench/foundation/element_boundary_bench.py
"""
import json
import time

from qavo_vodoziv._core import _support
from qavo_vodoziv.model import Element
from qavo_vodoziv.utils import file_utils


def make_elements(n):
    out = []
    for i in range(n):
        text = (f"Paragraph {i} with plain ASCII text." if i % 3 == 0
                else f"\u00dcbersicht Nr. {i} \u2014 caf\u00e9, na\u00efve, \u6771\u4eac \u2713")
        out.append({"text": text, "structure": "title" if i % 7 == 0 else "paragraph", "metadata": {
            "source": "report.pdf", "source_type": "pdf", "loaded_datetime": "2024-05-01 10:00:00",
            "font_size": 11, "font_family": "Helvetica", "coordinates": [72, 540 + i % 10, 700 - i % 50, 90.5],
            "layout_width": 612, "layout_height": 792, "page_number": 1 + i // 40}})
    return out


def best(fn, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times) * 1000


def main():
    data = make_elements(100_000)
    records = Element.from_list_dict(data)
    text = json.dumps(data, indent=4)
    rows = [
        ("Element.from_list_dict (dicts -> records)", best(lambda: Element.from_list_dict(data))),
        ("Element.to_list_dict (records -> dicts)", best(lambda: Element.to_list_dict(records))),
        ("round trip dicts -> C++ values -> dicts", best(lambda: _support.roundtrip(data))),
        ("pyjson dumps(indent=4), incl. conversion", best(lambda: _support.dumps(data, indent=4))),
        ("CPython json.dumps(indent=4)", best(lambda: json.dumps(data, indent=4))),
        ("pyjson loads, incl. conversion", best(lambda: _support.loads(text))),
        ("CPython json.loads", best(lambda: json.loads(text))),
    ]
    for name, ms in rows:
        print(f"{name:45s} {ms:9.1f} ms")
    assert _support.dumps(data, indent=4) == text


if __name__ == "__main__":
    main()
