"""Python contract of HTML loading and the JSON loaders: module paths, exports, exception types
and texts, Python subclasses of RemovedComponents, element dict shapes."""

import json

import pytest

import qavo_vodoziv.loader.html as html_pkg
import qavo_vodoziv.loader.html.exception as exc_pkg
import qavo_vodoziv.loader.html.flat as flat_pkg
import qavo_vodoziv.loader.json as json_pkg
from qavo_vodoziv import UnusedKeywordWarning
from qavo_vodoziv.loader.base_loader import BaseLoader
from qavo_vodoziv.loader.exception import UnsupportedFileExtensionError
from qavo_vodoziv.loader.html import HTMLBaseLoader
from qavo_vodoziv.loader.html.exception import HtmlLoadException
from qavo_vodoziv.loader.html.flat import HTMLFlatLoader
from qavo_vodoziv.loader.html.flat.html_flat_base_handler import CAIROSVG_AVAILABLE
from qavo_vodoziv.loader.html.utils.flat_table_utils import FlatTableUtils
from qavo_vodoziv.loader.html.utils.html_utils import (
    extract_html_head,
    extract_html_title_tag,
    is_html_content,
    is_html_json,
    read_html_json,
    resolve_relative_url,
)
from qavo_vodoziv.loader.html.utils.removed_components import RemovedComponents
from qavo_vodoziv.loader.html.utils.string_utils import StringUtils
from qavo_vodoziv.loader.json import BraskoJSONLoader, BraskoScrapeJSONLoader, JSONElementsLoader, KeldoJSONLoader
from qavo_vodoziv.loader.json.json_elements_loader import JSON
from qavo_vodoziv.utils.html_constants import HTMLTags, MetaDataKeys, Structure


def test_exports_and_module_paths():
    assert html_pkg.__all__ == ["HTMLFlatLoader", "HTMLBaseLoader", "HTMLNestedLoader"]
    assert exc_pkg.__all__ == ["HtmlLoadException"]
    assert flat_pkg.__all__ == ["HTMLFlatLoader"]
    assert json_pkg.__all__ == ["JSONElementsLoader", "BraskoJSONLoader", "BraskoScrapeJSONLoader", "KeldoJSONLoader"]
    assert JSON == "json"
    assert HTMLFlatLoader.__module__ == "qavo_vodoziv.loader.html.flat.html_flat_loader"
    assert isinstance(HTMLFlatLoader(), BaseLoader) and isinstance(HTMLFlatLoader(), HTMLBaseLoader)
    assert isinstance(KeldoJSONLoader(), BaseLoader)
    assert CAIROSVG_AVAILABLE is True
    assert HTMLTags.H[0] is None and HTMLTags.H[6] == "h6" and HTMLTags.IMAGE_TAGS == ("img", "svg")
    assert MetaDataKeys.HTTP_EQUIV == "http_equiv"
    assert Structure.get_structure("img") == "image" and Structure.get_structure("p") is None


def test_page_utilities(tmp_path):
    assert is_html_content("<HTML></HTML>") and not is_html_content("<html>")
    assert is_html_json({"content": "", "element_metadata": {"source_type": "html"}})
    assert not is_html_json([1]) and not is_html_json(object())
    page = tmp_path / "p.json"
    page.write_text(json.dumps({"content": "<html></html>", "element_metadata": {"source_type": "html", "x": 1}}))
    assert read_html_json(str(page)) == ("<html></html>", {"source_type": "html", "x": 1})
    assert read_html_json(str(tmp_path / "missing.json")) is None
    assert resolve_relative_url("a.png", "http://h/x/y") == "http://h/x/a.png"
    assert resolve_relative_url("a.png", None) == "a.png"
    assert StringUtils.clean_text(None) == "" and StringUtils.clean_text(" a \n b ") == "a b"

    class Response:
        url = "http://page/"
        text = "<html><head><title> T </title><meta name='k' content='v'></head></html>"

    head = extract_html_head(Response(), None)
    assert (head.source, head.source_type, head.k, head.title) == ("http://page/", "html", "v", "T")
    title = extract_html_title_tag(head)
    assert len(title) == 1 and title[0].text == "T" and title[0].structure == "title"
    with pytest.raises(HtmlLoadException, match="element_metadata should contain source_type, source, and loaded_datetime"):
        extract_html_head(Response(), {"source": "s"})


def test_flat_loader_with_python_removed_components():
    class NoNav(RemovedComponents):
        def get_partial_class(self):
            return ["nav"]

    page = "<html><head><title>T</title></head><body><div class='nav'>menu</div><p>Para <b>x</b></p></body></html>"
    out = HTMLFlatLoader().load(page, removed_components=NoNav())
    assert [e["text"] for e in out] == ["T", "Para x"]
    assert list(out[1]) == ["text", "structure", "metadata"]
    assert out[1]["metadata"]["html_tags"] == ["body", "p"]
    assert RemovedComponents.is_removed_component("div", "nav main", NoNav())
    assert not RemovedComponents.is_removed_component("script", None, None)

    with pytest.raises(ValueError, match="The provided source does not appear to be HTML."):
        HTMLFlatLoader().load("plain text")
    with pytest.raises(HtmlLoadException) as info:
        HTMLFlatLoader().load(page, element_metadata={"source": "s"})
    assert info.value.message.startswith("Failed to get metadata from response: ")


def test_flat_loader_elements_equal_the_step_answer_and_own_their_metadata():
    page = ("<html><head><title>T</title><meta name='k' content='v'></head><body><p>One</p>"
            "<a href='/x'>link</a><table><tr><td colspan='2'>c</td></tr></table>"
            "<ul><li>x</li><li>y</li></ul></body></html>")
    metadata = {"source": "https://site/", "source_type": "html", "loaded_datetime": "d",
                "tags": ["a", "b"], "extra": {"n": 1}}
    loader = HTMLFlatLoader()
    out = loader.load(page, element_metadata=metadata)
    step = loader._load_from_html_string("https://site/", page, None, metadata)
    assert json.dumps(out) == json.dumps(step) and len(out) == 5
    # The head's lists and maps are each element's own.
    out[1]["metadata"]["tags"].append("c")
    out[1]["metadata"]["extra"]["n"] = 2
    assert out[2]["metadata"]["tags"] == ["a", "b"] and out[2]["metadata"]["extra"] == {"n": 1}


def test_base_loader_calls_the_given_operation():
    seen = []

    def load_from_html_string(url, html, removed, metadata):
        seen.append((url, html, removed, metadata))
        return [{"text": "x", "structure": "uncategorized", "metadata": {}}]

    loader = HTMLBaseLoader(load_from_html_string)
    assert loader.load("<html></html>", None) == [{"text": "x", "structure": "uncategorized", "metadata": {}}]
    assert seen == [("result", "<html></html>", None, None)]
    # Any other keyword is accepted and never reaches the operation.
    with pytest.warns(UnusedKeywordWarning, match=r"HTMLBaseLoader.load\(\) got a keyword argument 'other'"):
        loader.load("<html></html>", None, other=1)
    assert seen[1] == seen[0]


def test_flat_table_utils_on_element_maps():
    def row(cells, tags=("tr",)):
        return {"text": "", "metadata": {"html_tags": list(tags), "row_item": cells}}

    def cell(text, tag="td", **spans):
        return {"text": text, "metadata": {"html_tags": [tag], **spans}}

    tables = FlatTableUtils().generate_tables([row([cell("a", colspan="2")]), row([cell("b"), cell("c")])])
    assert tables == [[["Data 1", "Data 2"], ["a", "a"], ["b", "c"]]]
    rows, others = FlatTableUtils().filter_table([row([]), {"text": "cap", "metadata": {}}])
    assert len(rows) == 1 and others == [{"text": "cap", "metadata": {}}]


def test_json_loaders(tmp_path):
    path = tmp_path / "k.json"
    path.write_text(json.dumps({"json": {"a": 1.0, "b": [True]}, "markdown": "m", "fetched_at": "2024-01-02T03:04:05Z"}))
    out = KeldoJSONLoader().load(str(path))
    assert [e["text"] for e in out] == ["a: 1.0\nb: [true]", "m"]
    assert out[0]["metadata"]["loaded_datetime"] == "2024-01-02 03:04:05"
    loader = KeldoJSONLoader(include_json=False)
    assert loader.include_json is False and len(loader.load(str(path))) == 1
    with pytest.raises(UnsupportedFileExtensionError, match="File extension 'txt' is not supported for 'Keldo JSON Loader'"):
        KeldoJSONLoader().load("x.txt")
    scrape = tmp_path / "s.json"
    scrape.write_text(json.dumps({"brasko_scrape_result": {"content": []}, "element_metadata": {}}))
    with pytest.raises(ValueError, match="Invalid Brasko Scrape JSON: content must be a non-empty list"):
        BraskoScrapeJSONLoader().load(str(scrape))
    data = tmp_path / "b.json"
    data.write_text(json.dumps({"data": [{"x": None}]}))
    assert BraskoJSONLoader().load(str(data))[0]["text"] == "x: "
    saved = tmp_path / "e.json"
    saved.write_text(json.dumps([{"text": "t", "metadata": {"source": "s", "source_type": "t", "loaded_datetime": "d"}}]))
    assert JSONElementsLoader().load(str(saved), file_id="F")[0]["metadata"]["file_id"] == "F"
