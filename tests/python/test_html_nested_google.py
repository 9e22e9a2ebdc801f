"""Python contract of the nested HTML loader, the HTML parsers and the Google Docs stages."""

import json

import qavo_vodoziv.loader.google as google_pkg
import qavo_vodoziv.loader.html.nested as nested_pkg
import qavo_vodoziv.parser.html as parser_html_pkg
import qavo_vodoziv.parser.html.nested as parser_nested_pkg
import pytest
from qavo_vodoziv.loader import BaseLoader
from qavo_vodoziv.loader.google import GoogleDocsJSONLoader
from qavo_vodoziv.loader.html import HTMLBaseLoader, HTMLNestedLoader
from qavo_vodoziv.loader.html.exception import HtmlLoadException
from qavo_vodoziv.loader.html.nested.table_utils import TableUtils
from qavo_vodoziv.parser import BaseParser
from qavo_vodoziv.parser.document import GoogleDocsJSONParser
from qavo_vodoziv.parser.html import HTMLFlatParser, HTMLNestedParser


def test_exports_and_module_paths():
    assert nested_pkg.__all__ == ["HTMLNestedLoader"]
    assert parser_html_pkg.__all__ == ["HTMLFlatParser", "HTMLNestedParser"]
    assert not hasattr(parser_nested_pkg, "__all__") or parser_nested_pkg.__all__ == []
    assert google_pkg.__all__ == ["GoogleDocsJSONLoader"]
    assert HTMLNestedLoader.__module__ == "qavo_vodoziv.loader.html.nested.html_nested_loader"
    assert HTMLNestedParser.__module__ == "qavo_vodoziv.parser.html.nested.html_nested_parser"
    assert HTMLFlatParser.__module__ == "qavo_vodoziv.parser.html.flat.html_flat_parser"
    assert GoogleDocsJSONLoader.__module__ == "qavo_vodoziv.loader.google.google_docs_json_loader"
    assert GoogleDocsJSONParser.__module__ == "qavo_vodoziv.parser.document.google_docs_json_parser"
    assert isinstance(HTMLNestedLoader(), HTMLBaseLoader) and isinstance(HTMLNestedLoader(), BaseLoader)
    for cls in (HTMLFlatParser, HTMLNestedParser, GoogleDocsJSONParser):
        assert isinstance(cls(), BaseParser)


def test_nested_load_and_parse():
    page = "<html><head><title>T</title></head><body><ol><li>First</li><li>Second<b>bold</b></li></ol></body></html>"
    tree = HTMLNestedLoader().load(page)
    assert tree[0]["tag"] == "ol" and tree[0]["metadata"]["title"] == "T"
    out = HTMLNestedParser().parse(tree)
    assert [e["text"] for e in out] == ["T", "1. First", "2. Second", "bold"]
    assert out[3]["metadata"]["parent_id"] == 3
    with pytest.raises(HtmlLoadException, match="^Failed to get info from response: "):
        HTMLNestedLoader._load_from_html_string_to_nested("result", "<html><body></body></html>")


def test_table_text_form():
    table = {"table_meta": {"table_row_type": ["body"], "max_char_count_per_column": [1]}, "table_content": [["a"]]}
    assert TableUtils.convert_to_texts(table) == ["| Data 1 |\n|--------|\n| a      |\n"]
    assert table["table_meta"]["max_char_count_per_column"] == [6]
    assert TableUtils.print_row(["a", "b"]) == "| a | b |\n"


def test_google_docs_load_and_parse(tmp_path):
    doc = {"title": "D", "body": {"content": [
        {"paragraph": {"elements": [{"textRun": {"content": "Heading\n"}}], "paragraphStyle": {"namedStyleType": "HEADING_1"}}},
        {"paragraph": {"elements": [{"textRun": {"content": "  \n"}}]}},
    ]}}
    path = tmp_path / "doc.json"
    path.write_text(json.dumps(doc))
    loaded = GoogleDocsJSONLoader().load(str(path))
    assert [e["text"] for e in loaded] == ["Heading"]
    assert loaded[0]["metadata"]["document_title"] == "D"
    assert GoogleDocsJSONParser().parse(loaded)[0]["structure"] == "heading 1"


def test_nested_element_and_the_recording_steps():
    import copy
    import pickle

    from qavo_vodoziv.model.element import Element
    from qavo_vodoziv.parser.html.nested.html_json_processor import HTMLJsonProcessor
    from qavo_vodoziv.parser.html.nested.nested_element import NestedElement

    metadata = {"source": "s", "source_type": "html", "loaded_datetime": "d", "element_id": 7, "index": [1]}
    nested = NestedElement(text="a", metadata=metadata)
    assert isinstance(nested, Element) and nested.element_id == 0
    element = nested.to_element()
    assert type(element) is Element and element.metadata.element_id == 0
    element.metadata.index.append(2)
    assert nested.metadata.index == [1] and nested.metadata.element_id == 7
    for clone in (copy.copy(nested), copy.deepcopy(nested), pickle.loads(pickle.dumps(nested))):
        assert type(clone) is NestedElement and clone == nested

    processor = HTMLJsonProcessor()
    assert processor.element_id == 1 and processor.processor_result == []
    processor.add_result(NestedElement(text="x", structure="paragraph", metadata=metadata))
    assert processor.element_id == 2
    assert [e.metadata.element_id for e in processor.processor_result] == [1]
    linked = processor.add_link(NestedElement(text="x", structure="paragraph", metadata=dict(metadata, link="http://a")))
    assert linked.text == "[x](http://a)"
