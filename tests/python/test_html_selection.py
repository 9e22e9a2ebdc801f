"""The HTML selection the loaders' functions take: the library's `Selector` against the selection
library (parsel) on the same page, and the flat walk's steps and `TableUtils` asked of selectors,
the library's own and parsel's alike."""

import parsel
import pytest

from qavo_vodoziv.loader.html.exception import HtmlLoadException
from qavo_vodoziv.loader.html.flat import HTMLFlatLoader
from qavo_vodoziv.loader.html.flat.html_flat_base_handler import get_handler, handle_base_element, is_base_element
from qavo_vodoziv.loader.html.flat.html_flat_merger import merge_html_elements
from qavo_vodoziv.loader.html.nested.table_utils import TableUtils
from qavo_vodoziv.loader.html.selector import Selector, SelectorList
from qavo_vodoziv.loader.html.utils.removed_components import RemovedComponents
from qavo_vodoziv.model.element import Element
from qavo_vodoziv.model.element_metadata import ElementMetadata

PAGE = """<html><head><title>T</title><meta name="d" content="x"></head><body>
<p class="a b" id="x">Hi <b>x</b> t<!-- c --><a href="/u">l</a></p>
<table><thead><tr><th>H</th></tr></thead><tbody><tr><td colspan="2">1 &amp; 2</td><td>3</td></tr>
<tr><td><table><tr><td>n</td></tr></table></td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table>
<ul><li>a</li><li>b<ul><li>c</li></ul></li><li class="z">d</li></ul><div>\u00e9 <span>s</span></div></body></html>"""

ROWS = (":scope > tbody > tr:has(td), :scope > tbody > tr:has(th), :scope > thead > tr:has(td), "
        ":scope > thead > tr:has(th), :scope > tfoot > tr:has(td), :scope > tfoot > tr:has(th), "
        ":scope > tr:has(td), :scope > tr:has(th)")


def head():
    return ElementMetadata(source="http://h.example/page", source_type="html", loaded_datetime="2024-01-01 00:00:00")


@pytest.mark.parametrize("query", [
    "body", ":scope > *", "p::text", "p *::text", "a::attr(href)", "title::text", "head > meta", "p.a", "#x",
    "[href]", '[class~="b"]', "li:first-child", "li:last-child", "li:nth-child(2n+1)", "li:nth-last-child(1)",
    "li:not(.z)", "li + li", "li ~ li", "li:has(ul)", ":is(td, th)", "ul li", "td:only-child", "*::text", ROWS,
])
def test_css_selects_what_the_selection_library_selects(query):
    ours, theirs = Selector(PAGE), parsel.Selector(text=PAGE)
    assert ours.css(query).getall() == theirs.css(query).getall()
    # Asked of a selected node, ":scope" is that node.
    assert ours.css("table")[0].css(query).getall() == theirs.css("table")[0].css(query).getall()


SIBLINGS = """<html><body><h1>T</h1><p>first</p><p>second</p><H1>U</H1><div>d</div><p>third</p>
<ul><li>1</li><li>2</li><li>3</li><li>4</li><li>5</li></ul>
<a href="/r/report.pdf">a</a><a href="/r/REPORT.PDF">b</a><a href="x.pdfx">c</a><a href=".pdf">d</a><a href="pdf">e</a>
<a>f</a><a href="/r/\u00e9t\u00e9.pdf">g</a><a href="/r/\u00e9.pdf">h</a></body></html>"""


@pytest.mark.parametrize("query", [
    'a[href$=".pdf"]', 'a[href$="\u00e9.pdf"]', 'a[href$="t\u00e9.pdf"]', 'A[HREF$=".pdf"]',
    "li:nth-child(-n+2)", "li:nth-child(-2n+5)", "li:nth-last-child(-n+2)", "li:nth-child(n+4)",
    "h1 + p", "h1 ~ p", "p + p", "LI", "UL > LI:first-child", "H1 + P::text",
])
def test_suffixes_counted_positions_siblings_and_letter_case_select_as_parsel_does(query):
    ours, theirs = Selector(SIBLINGS), parsel.Selector(text=SIBLINGS)
    assert ours.css(query).getall() == theirs.css(query).getall()


@pytest.mark.parametrize("query", ["name()", "//td/text()", "count(//li)", "//p/@class", "1=1", "boolean(//x)",
                                   "string(//p)", "//comment()", "//body/p/..", ".//td | .//th"])
def test_xpath_answers_what_the_selection_library_answers(query):
    assert Selector(PAGE).xpath(query).getall() == parsel.Selector(text=PAGE).xpath(query).getall()


def test_texts_lists_and_refusals():
    body = Selector(PAGE).css("body")
    children = body.css(":scope::text, :scope > *")
    # A text answers no tag name and no further selection; an element its own.
    assert [c.xpath("name()").get() for c in children][:3] == [None, "p", None]
    assert children[0].css("b") .getall() == [] and children[1].attrib == {"class": "a b", "id": "x"}
    nothing = body.css("nothing")
    assert isinstance(nothing, SelectorList) and not nothing and nothing.get() is None
    assert nothing.get(default="d") == "d" and nothing.attrib == {}
    assert [s.get() for s in body.css("li")[1:3]] == body.css("li").getall()[1:3]
    with pytest.raises(ValueError, match="p:bogus"):
        body.css("p:bogus")
    with pytest.raises(ValueError, match=r"XPath error: .* in //p\["):
        body.xpath("//p[")


def test_the_flat_walk_of_a_selection_is_the_loaders_walk():
    page = ("<html><head><title>My page</title></head><body><h1>Welcome</h1><div>Intro <b>bold</b></div>"
            "<script>x</script><p>Para <img src='/i.png'></p><table><tr><th>a</th></tr><tr><td>1</td></tr></table>"
            "</body></html>")
    loaded = HTMLFlatLoader().load(page, element_metadata=head().model_dump())
    page_head = ElementMetadata(**loaded[0]["metadata"])
    del page_head.html_tags
    for selection in (Selector(page).css("body"), parsel.Selector(text=page).css("body")):
        walked = HTMLFlatLoader.extract_html_element(selection, page_head, RemovedComponents())
        assert Element.to_list_dict(walked) == loaded[1:]  # all but the title
    # Without removed components nothing is removed.
    assert "x" in [e.text for e in HTMLFlatLoader.extract_html_element(Selector(page).css("body"), head(), None)]


def test_a_failure_in_the_walk_names_the_tag_path():
    class Broken(RemovedComponents):
        def get_html_tags(self):
            raise RuntimeError("broken description")

    body = Selector("<html><body><div><table><tr><td>1</td></tr></table></div></body></html>").css("body")
    # Reading the removed components fails at every node: the test answers that it stops there.
    assert is_base_element(body, Broken()) is True
    with pytest.raises(HtmlLoadException, match=r"^Failed to process HTML tag <div>: broken description$"):
        HTMLFlatLoader.extract_html_element(body.css("div"), head(), Broken())


@pytest.mark.parametrize("node, removed, base, texts", [
    (None, None, True, []),
    ("  a \n b ", None, True, ["a b"]),
    ("   ", None, True, [""]),                    # a plain string gives its text even when empty
    ("p::text", None, True, ["Hi"]),
    ("div > i::text", None, True, []),           # a text of blanks gives nothing
    ("script", RemovedComponents(), True, []),
    ("script", None, False, []),
    ("div", None, False, []),
    ("nothing", None, False, []),
    ("br", None, True, ["\n"]),
])
def test_base_elements(node, removed, base, texts):
    page = Selector("<html><body><p>Hi</p><div><i>  </i></div><script>s</script><br></body></html>")
    selection = page.css(node) if node not in (None, "  a \n b ", "   ") else node
    assert is_base_element(selection, removed) is base
    if base:
        assert [e.text for e in handle_base_element(selection, head(), removed)] == texts


def test_leaf_handlers_and_the_merger():
    page = Selector("<html><body><p>Hello <a href='/d'>docs</a> <img src='x.png' alt='pic'></p>"
                    "<video><source src='/v.mp4' type='video/mp4'></video></body></html>", "http://h.example/")
    assert get_handler("div") is None and get_handler("audio") is get_handler("video")
    [image] = get_handler("img")(page.css("img"), head())
    assert image.metadata.html_tags == ["img"] and image.metadata.alternate_text == "pic"
    assert image.metadata.media[0]["media_content"] == "http://h.example/x.png"
    assert [e.text for e in get_handler("video")(page.css("video"), head())] == ["http://h.example/v.mp4"]
    with pytest.raises(TypeError, match="<img>"):
        get_handler("img")(None, head())

    paragraph = page.css("p")
    children = []
    for child in paragraph.css(":scope::text, :scope > *"):
        children += HTMLFlatLoader.extract_html_element(child, head(), None)
    merged = merge_html_elements(paragraph, children, head())
    assert [e.metadata.html_tags for e in merged] == [["p"], ["p", "img"]]
    assert merged[0].text.startswith("Hello [docs](http://h.example/d) [image_")
    assert merged[0].metadata.href == "http://h.example/d" and merged[0].metadata.media == merged[1].metadata.media
    # Any other tag puts itself in front of its children's chains.
    assert [e.metadata.html_tags for e in merge_html_elements(page.css("body"), merged, head())] == \
        [["body", "p"], ["body", "p", "img"]]


def test_table_utils_over_selectors():
    for page in (Selector(PAGE), parsel.Selector(text=PAGE)):
        table = TableUtils(page.css("table"))
        assert table.get_table()["table_content"][0] == ["H", "", ""]
        assert table.table_selector.css("tfoot td::text").get() == "f"
        rows = page.css("table")[0].css(ROWS)
        assert [table.get_row_type(r) for r in rows] == ["header", "body", "body", "footer"]
        table.update_col_count(rows[1].css(":scope > :is(td, th)"), [2, 3])
        assert table.colcount == 5  # colspans 2 + 1, and two cells above still spanning
    cases = {"<table><tbody><tr><th>a</th></tr></tbody></table>": "header",
             "<table><thead><tr><td>a</td></tr></thead></table>": "header",
             "<table><tfoot><tr><th>a</th></tr></tfoot></table>": "footer",
             "<table><tr><th><table><tr><td>n</td></tr></table></th></tr></table>": "body"}
    for markup, row_type in cases.items():
        assert TableUtils(Selector(markup).css("table")).get_row_type(Selector(markup).css("tr")) == row_type
    with pytest.raises(ValueError, match="one tr element"):
        table.get_row_type(Selector(PAGE).css("td"))
    with pytest.raises(ValueError, match="one table element"):
        TableUtils(Selector(PAGE).css("p"))
