"""Python contract of qavo_vodoziv.chunker.structured_element, qavo_vodoziv.chunker.table and
qavo_vodoziv.parser.table."""

from typing import List

import pytest

import qavo_vodoziv.chunker.structured_element as structured_element
import qavo_vodoziv.chunker.table as table
import qavo_vodoziv.parser.table as parser_table
from qavo_vodoziv.chunker.base_chunker import BaseChunker
from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
from qavo_vodoziv.chunker.structured_element import chunk_enricher, structured_element_chunker
from qavo_vodoziv.chunker.structured_element.text_splitter import RecursiveCharacterTextSplitter
from qavo_vodoziv.chunker.table import CSV, HTML, MARKDOWN, YAML, TableChunker
from qavo_vodoziv.model.element import Element
from qavo_vodoziv.parser.base_parser import BaseParser
from qavo_vodoziv.parser.table import TableCaptionParser, table_caption_parser


def _element(text, structure="paragraph", **metadata):
    meta = {"source": "f.docx", "source_type": "docx", "loaded_datetime": "2024-01-01 00:00:00"}
    meta.update(metadata)
    return {"text": text, "structure": structure, "metadata": meta}


def test_exports_and_module_paths():
    assert structured_element.__all__ == ["StructuredElementChunker"]
    assert table.__all__ == ["TableChunker", "MARKDOWN", "CSV", "HTML", "YAML"]
    assert parser_table.__all__ == ["TableCaptionParser"]
    assert (MARKDOWN, CSV, HTML, YAML) == ("markdown", "csv", "html", "yaml")
    assert StructuredElementChunker.__module__ == "qavo_vodoziv.chunker.structured_element.structured_element_chunker"
    assert TableChunker.__module__ == "qavo_vodoziv.chunker.table.table_chunker"
    assert TableCaptionParser.__module__ == "qavo_vodoziv.parser.table.table_caption_parser"
    assert isinstance(StructuredElementChunker(), BaseChunker)
    assert isinstance(TableChunker(), BaseChunker)
    assert structured_element_chunker.NON_TEXT_STRUCTURE == {"table", "image", "video", "audio", "page"}
    assert len(structured_element_chunker.BOUNDARY_STRUCTURES) == 8
    assert table_caption_parser.MAX_CAPTION_LENGTH == "max_caption_length"
    assert table_caption_parser.TABLE_AND_CAPTION_STRUCTURE[:4] == ["table", "paragraph", "title", "uncategorized"]
    assert isinstance(TableCaptionParser(), BaseParser)


def test_splitter_and_defaults():
    splitter = structured_element_chunker.default_text_splitter()
    assert splitter._chunk_size == 1800 and splitter._chunk_overlap == 360
    assert splitter._separators == ["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""]
    assert splitter is not structured_element_chunker.default_text_splitter()
    chunker = StructuredElementChunker()
    assert chunker.text_splitter is StructuredElementChunker.default_text_splitter
    assert chunker.table_chunker is StructuredElementChunker.default_table_chunker
    assert (chunker.table_chunker.chunk_size, chunker.table_chunker.chunk_overlap) == (4000, 0)
    assert TableChunker(table_format=YAML).table_splitter._separators == ["\n- ", "\n  ", "\n", " ", ""]
    assert RecursiveCharacterTextSplitter(chunk_size=5, chunk_overlap=0).split_text("aaa bbb ccc") == [
        "aaa", "bbb", "ccc"]
    with pytest.raises(ValueError, match=r"Got a larger chunk overlap \(6\) than chunk size \(5\)"):
        RecursiveCharacterTextSplitter(chunk_size=5, chunk_overlap=6)
    with pytest.raises(ValueError, match="Unsupported table format: xml"):
        TableChunker(table_format="xml")


def test_splitter_cuts_every_kind_of_str_as_its_utf8():
    # Python keeps a str one, two or four bytes per character; each must be cut where its
    # UTF-8 form is cut (the bytes are split by the C++ splitter as they are), with Python's
    # whitespace beyond ASCII (no-break and ideographic spaces) stripped at the pieces' edges.
    words = ["caf\u00e9", "na\u00efve", "\u6771\u4eac", "\U0001f600x", "plain", "\u00a0pad\u00a0", "a\u3000b"]
    texts = [
        " ".join(words[(i * 7) % len(words)] for i in range(300)),
        "\n\n".join("Line %d, \u00e9t\u00e9. Next! \u3000\u3000" % i for i in range(120)),
        "\u00a0" * 5 + "x" * 40 + "\u00a0" * 5,
        "\u4e00" * 50,
        "ascii only text. " * 40,
        "",
    ]
    splitters = [
        RecursiveCharacterTextSplitter(),
        RecursiveCharacterTextSplitter(chunk_size=7, chunk_overlap=3),
        RecursiveCharacterTextSplitter(separators=["\n#", "\n\n", "\n", ". ", ", ", " ", ""], chunk_size=40, chunk_overlap=8),
        RecursiveCharacterTextSplitter(separators=["\u3000", " "], chunk_size=10, chunk_overlap=0),
    ]
    for splitter in splitters:
        for text in texts:
            assert splitter.split_text(text) == splitter.split_text(text.encode()), (splitter._separators, text[:20])
    # A lone surrogate is cut like any other character.
    assert RecursiveCharacterTextSplitter(chunk_size=3, chunk_overlap=0).split_text("ab\ud800 cd") == ["ab\ud800", "cd"]


def test_chunk_answers_maps_and_accepts_host_objects():
    class HostSplitter:
        _chunk_size = 7
        _chunk_overlap = 1

        def split_text(self, text):
            return [text.strip()]

    out = StructuredElementChunker(text_splitter=HostSplitter()).chunk([_element("hello")], file_id="F")
    assert [list(c) for c in out] == [["text", "structure", "metadata"]]
    assert out[0]["text"] == "hello"
    assert out[0]["metadata"]["chunk_id"] == "F-StructuredElementChunker-7-1-4000-0-markdown-True-1"
    assert out[0]["metadata"]["order"] == 1.0 and isinstance(out[0]["metadata"]["order"], float)
    with pytest.raises(ValueError, match="Table Chunker only accepts a single table element as input."):
        TableChunker().chunk([])

    class HostTableChunker(BaseChunker):
        chunk_size = 10
        chunk_overlap = 2

        def chunk(self, elements, **kwargs):
            return [dict(elements[0], metadata=dict(elements[0]["metadata"], file_id="T"))] * 2

    out = StructuredElementChunker(table_chunker=HostTableChunker()).chunk([_element("|t|", "table")], file_id="F")
    assert [c["structure"] for c in out] == ["table", "uncategorized"]
    assert [c["metadata"]["table_id"] for c in out] == ["T", "T"]
    assert out[1]["metadata"]["chunk_id"] == "F-StructuredElementChunker-1800-360-10-2--True-2"


def test_chunk_keeps_texts_and_values_of_every_kind():
    # Latin-1, two-byte (with a lone surrogate) and four-byte strs, around the eight-character
    # runs that are copied at once, and nested values of every JSON kind, both ways.
    texts = ["plain ascii", "caf\u00e9" * 3, "\x80\xff" + "a" * 15 + "\u00e9", "\u4e00\ud800" * 5,
             "\U0001f600\udfff" + "b" * 9, ""]
    value = {"n": [1, 1.5, True, None, 2**64 - 1, -3], "s": texts, "d": {"k": {"z": []}}, "\U0001f600": "caf\u00e9"}
    elements = [_element(t, "image", v=value) for t in texts]
    out = StructuredElementChunker().chunk(elements, excluded_structures=[], is_parent_structure_info_included=False)
    assert [c["text"] for c in out] == texts
    assert all(repr(c["metadata"]["v"]) == repr(value) for c in out)
    assert list(out[0]["metadata"])[:4] == ["source", "source_type", "loaded_datetime", "v"]


def test_chunk_reads_every_form_of_element_maps_alike():
    plain = [_element("Title", "title"), _element("body " * 500), {"text": "x", "metadata": _element("")["metadata"]}]
    expected = StructuredElementChunker().chunk(plain)
    # A tuple, extra keys and non-str metadata keys take the general conversion, to the same chunks.
    assert StructuredElementChunker().chunk(tuple(plain)) == expected
    assert StructuredElementChunker().chunk([dict(e, extra=[1]) for e in plain]) == expected
    assert StructuredElementChunker().chunk([dict(e, metadata={**e["metadata"], 1: "one"}) for e in plain]) == expected
    # Faults of the elements are reported after those of the keyword arguments.
    for bad in ([{"metadata": {}}], [_element(5)], [{"text": "a", "metadata": [1]}], "abc"):
        with pytest.raises(TypeError, match="text_chunk_size must be an integer"):
            StructuredElementChunker().chunk(bad, text_chunk_size="x")
    with pytest.raises(KeyError):
        StructuredElementChunker().chunk([{"metadata": {}}])
    cycle = [_element("a")]
    cycle[0]["metadata"]["v"] = cycle
    with pytest.raises(ValueError, match="^Circular reference detected$"):
        StructuredElementChunker().chunk(cycle, text_chunk_size="x")


def test_enricher_checks_and_calls():
    calls = []

    def good(chunk: Element, elements: List[Element]) -> Element:
        calls.append([e.text for e in elements])
        chunk.metadata.seen = len(elements)
        return chunk

    out = StructuredElementChunker().chunk([_element("a"), _element("b")], enrich_chunk=good)
    assert calls == [["a", "b"]] and out[0]["metadata"]["seen"] == 2

    def three(a, b, c):
        return a

    def untyped(chunk, elements):
        return chunk

    def wrong_second(chunk: Element, elements: list[str]) -> Element:
        return chunk

    def no_return(chunk: Element, elements: list[Element]):
        return chunk

    for enricher, message in [
        (None, "enrich_chunk must be a callable function."),
        (three, "enrich_chunk must have 2 parameters (chunk, elements)."),
        (untyped, "The first parameter of enrich_chunk must be Element."),
        (wrong_second, "The second parameter of enrich_chunk must be list[Element]."),
        (no_return, "The return type of enrich_chunk must be Element."),
    ]:
        with pytest.raises(ValueError) as info:
            StructuredElementChunker().chunk([_element("a")], enrich_chunk=enricher)
        assert str(info.value) == message
    # Nothing left after the exclusions: the enricher is not checked.
    assert StructuredElementChunker().chunk([_element("h", "header")], enrich_chunk=three) == []
    # The module's own enricher is accepted as it is.
    assert StructuredElementChunker().chunk([_element("a")], enrich_chunk=chunk_enricher.enrich_chunk)[0]["text"] == "a"


def test_caption_parser_with_python_extractor():
    def extractor(text):
        return "CAP", "rest"

    out = TableCaptionParser().parse(
        [_element("long caption text"), _element("|t|", "table")],
        max_caption_length=5,
        upper_caption_extractor=extractor,
    )
    assert [e["text"] for e in out] == ["rest", "CAP\n\n|t|"]
    assert out[1]["metadata"]["upper_table_caption"] == "CAP"
    upper = table_caption_parser.curry_upper_caption_extractor(True)
    assert upper("One. Two.") == (" Two.", "One.")
