"""Python contract of qavo_vodoziv.parser.document."""

import logging

import pytest

import qavo_vodoziv.parser.document as document
from qavo_vodoziv.parser.base_parser import BaseParser
from qavo_vodoziv.parser.document import DOCXParser, PDFParser, PPTXParser, TXTParser, XLSXParser
from qavo_vodoziv.parser.document import pdf_parser, xlsx_parser


def _element(text, structure="uncategorized", **metadata):
    meta = {"source": "f", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}
    meta.update(metadata)
    return {"text": text, "structure": structure, "metadata": meta}


def test_exports_and_module_paths():
    assert document.__all__ == ["DOCXParser", "GoogleDocsJSONParser", "PDFParser", "PPTXParser", "TXTParser", "XLSXParser"]
    for cls, module in [
        (PDFParser, "pdf_parser"),
        (DOCXParser, "docx_parser"),
        (PPTXParser, "pptx_parser"),
        (TXTParser, "txt_parser"),
        (XLSXParser, "xlsx_parser"),
    ]:
        assert cls.__module__ == f"qavo_vodoziv.parser.document.{module}"
        assert isinstance(cls(), BaseParser)


def test_constants():
    assert pdf_parser.HEADER_THRESHOLD_POSITION == 100
    assert pdf_parser.FOOTER_THRESHOLD_POSITION == 75
    assert pdf_parser.FOOTNOTE_POSITION_RATIO == 0.75
    assert pdf_parser.ROLE_TO_STRUCTURE["pageNumber"] == "footer"
    assert len(pdf_parser.ROLE_TO_STRUCTURE) == 6
    assert len(pdf_parser.CLASS_NAME_TO_STRUCTURE) == 26
    assert xlsx_parser.DEFAULT_SHEET_NAME_PATTERN == r"^Sheet\d+$"


def test_parse_answers_new_dicts_in_element_shape():
    given = [_element("Body text here", font_family="Times", font_size=10), _element("x", "table")]
    out = PDFParser().parse(given, header_footer_tolerance=2)
    assert [e["structure"] for e in out] == ["paragraph", "table"]
    assert list(out[0]) == ["text", "structure", "metadata"]
    assert out[0]["metadata"]["font_size"] == 10 and isinstance(out[0]["metadata"]["font_size"], int)
    assert given[0]["structure"] == "uncategorized"


def test_pptx_parser_logs_through_logging(caplog):
    with caplog.at_level(logging.DEBUG, logger="PPTXParser"):
        out = PPTXParser().parse([_element(" "), _element("T", placeholder="title")])
    assert out[0]["structure"] == "title"
    assert [r.getMessage() for r in caplog.records if r.name == "PPTXParser"] == [
        "Parsing 2 loaded elements",
        "Skipping empty or unsupported chart element",
        "Finished parsing. 1 elements retained after filtering.",
    ]


def test_errors_reach_python_with_their_types():
    with pytest.raises(KeyError):
        TXTParser().parse([{"text": "x"}])
    with pytest.raises(AttributeError):
        DOCXParser().parse([_element("x", style_name=3)])


def test_the_text_parser_reads_each_element_on_its_own_road_as_on_the_general_one():
    elements = [_element("a"), _element("b", "title"), _element("c", "uncategorized", page_number=2)]
    for given in (elements, tuple(elements)):  # a tuple takes the general conversion
        out = TXTParser().parse(given)
        assert [e["structure"] for e in out] == ["paragraph", "title", "paragraph"]
        assert out[2]["metadata"]["page_number"] == 2 and out[0] is not elements[0]
    assert [e["structure"] for e in elements] == ["uncategorized", "title", "uncategorized"]


def test_ctrl_c_stops_a_long_parse():
    """Ctrl-C, sent from outside as a terminal sends it, stops a parse of a long list before its
    end: in the conversion of the list (the GIL held) as in the parse itself."""
    import os
    import signal
    import subprocess
    import sys
    import time

    from qavo_vodoziv.parser.id_regulation.id_regulation_parser import RAZovivadidaVadadu

    lines = [_element(f"line {i} of a long text") for i in range(300_000)]
    # The regulation parser reads several texts around each element: a shorter list takes as long.
    for parse, elements in ((TXTParser().parse, lines), (PDFParser().parse, lines),
                            (RAZovivadidaVadadu().parse, lines[:20_000])):
        started = time.monotonic()
        parse(elements)
        whole = time.monotonic() - started
        # The ringer is started and ready first, so that the Ctrl-C comes a fifth of the parse in
        # whatever a program's start costs on a loaded machine.
        ringer = subprocess.Popen(
            [sys.executable, "-c", "import os, signal, sys, time\nprint('ready', flush=True)\n"
             "time.sleep(float(sys.stdin.readline()))\nos.kill(int(sys.argv[1]), signal.SIGINT)\n", str(os.getpid())],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert ringer.stdout.readline() == "ready\n"
        ringer.stdin.write(f"{whole * 0.2:.3f}\n")
        ringer.stdin.flush()
        # How the call ended: it raised from inside (c_exception, stopped before its end), or it
        # answered (c_return, or nothing: the KeyboardInterrupt then comes at the first Python
        # code it meets, this function's own). How soon it stops is measured by
        # bench/indexer/ctrl_c_delay.py.
        answered, ended = None, []

        def profile(frame, event, arg):
            if event in ("c_return", "c_exception") and getattr(arg, "__name__", None) == "parse":
                ended.append(event)

        try:
            sys.setprofile(profile)
            answered = parse(elements)
            time.sleep(5)  # a Ctrl-C that came too late lands here
        except KeyboardInterrupt:
            pass
        finally:
            sys.setprofile(None)
        ringer.communicate()
        assert answered is None and ended == ["c_exception"], (parse, ended, whole)
