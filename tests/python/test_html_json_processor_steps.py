"""The steps of the nested HTML walk, each asked on its own: the title, the dispatch, the tag rules,
the children's marks, tables and media, and the table lines."""

import pytest

from qavo_vodoziv.parser.html.nested.html_json_processor import HTMLJsonProcessor
from qavo_vodoziv.parser.html.nested.nested_element import NestedElement

PAGE = {"source": "p.html", "source_type": "html", "loaded_datetime": "2024-01-01 00:00:00"}


def element(structure="", **keys):
    return NestedElement(text="", structure=structure, metadata={**PAGE, **keys})


def text(tag, value):
    return {"tag": tag, "content": value}


def node(tag, *children, **keys):
    return {"tag": tag, **keys, "content": list(children)}


def recorded(processor):
    return [(e.text, e.metadata.model_dump().get("parent_id")) for e in processor.processor_result]


@pytest.mark.parametrize("current, before, structure, keys, args", [
    (node("ul", text("text", "a")), {"list_type": ["ol"], "group_id": ["g"]}, "", {"list_type": ["ol", "ul"]},
     {"list_number": 1}),
    (node("ol"), {}, "", {"list_type": ["ol"]}, {"list_number": 1}),
    (node("p", text("text", "a")), {}, "", {}, {}),
    (node("a", href="/docs"), {}, "", {"link": "/docs"}, {}),
    (node("a"), {"link": "/outer"}, "", {"link": None}, {}),
    (node("h2"), {}, "", {}, {}),
    (node("div"), {}, "", {}, {}),
])
def test_handle_current_tag_changes_the_element_in_place(current, before, structure, keys, args):
    data = element(**before)
    got, got_args = HTMLJsonProcessor().handle_current_tag(current, data)
    assert got is data and got_args == args
    dumped = data.metadata.model_dump()
    for key, value in keys.items():
        assert dumped[key] == value
    if current["tag"] == "h2":
        assert data.structure == "heading 2"
    if current["tag"] in ("ul", "ol"):
        assert len(dumped["group_id"]) == len(before.get("group_id", [])) + 1


def test_a_paragraph_of_several_parts_opens_a_group_and_a_heading_keeps_an_outer_structure():
    data = element()
    HTMLJsonProcessor().handle_current_tag(node("p", text("text", "a"), text("text", "b"), text("text", "c")), data)
    assert len(data.metadata.group_id) == 1 and "list_type" not in data.metadata.model_dump()
    header = element("header")
    HTMLJsonProcessor().handle_current_tag(node("h2"), header)
    assert header.structure == "header"


def test_handle_content_numbers_items_and_marks_continuations():
    processor = HTMLJsonProcessor()
    tree = node("ol", node("li", text("text", "First")), node("li", text("text", "Second"), node("b", text("text", "bold"))))
    data, args = processor.handle_current_tag(tree, element())
    processor.handle_content(tree, data, args)
    assert args == {"list_number": 3}
    assert recorded(processor) == [("1. First", None), ("2. Second", None), ("bold", 2)]
    assert processor.processor_result[2].metadata.formats == ["b"]
    # The same through the element node's own step and the dispatch.
    other = HTMLJsonProcessor()
    other.handle_other_cases(tree, element())
    third = HTMLJsonProcessor()
    third.extract_data(tree, element())
    assert recorded(other) == recorded(third) == recorded(processor)


def test_the_dispatch_and_the_title():
    processor = HTMLJsonProcessor()
    item = [{"tag": "text", "content": "x", "metadata": {**PAGE, "title": "Page"}}]
    processor.add_title_element(item)
    processor.extract_data(text("text", "hello"), element())
    processor.handle_string_content(text("text", "again"), element("footer"))
    processor.extract_data({"tag": "img", "src": "cat.png", "alt": "A cat"}, element(link="/c"))
    assert [(e.text, e.structure, e.metadata.element_id) for e in processor.processor_result] == [
        ("Page", "title", 1), ("hello", "paragraph", 2), ("again", "footer", 3), ("[[alt A cat](cat.png)](/c)", "image", 4)]
    untitled = HTMLJsonProcessor()
    untitled.add_title_element([{"tag": "text", "content": "x", "metadata": PAGE}])
    assert untitled.processor_result == [] and untitled.element_id == 1
    with pytest.raises(KeyError):
        HTMLJsonProcessor().extract_data({"content": "no tag"}, element())


def table_node(types, rows, widths):
    return {"tag": "table", "content": [{"table_content": rows,
                                         "table_meta": {"table_row_type": types, "max_char_count_per_column": widths}}]}


@pytest.mark.parametrize("types, rows, widths, texts", [
    (["header", "body", "footer"], [["Name", "Age"], ["Alice", "30"], ["Total", "1"]], [5, 3],
     ["| Name  | Age |\n|-------|-----|\n| Alice | 30  |\n| Total | 1   |\n"]),
    (["body", "body"], [["a", "b"], ["c", "d"]], [1, 1],
     ["| Data 1 | Data 2 |\n|--------|--------|\n| a      | b      |\n| c      | d      |\n"]),
    (["header", "body", "header", "body"], [["h"], ["a"], ["k"], ["b"]], [1],
     ["| h |\n|---|\n| a |\n", "| k |\n|---|\n| b |\n"]),
    ([], [], [], [""]),
])
def test_handle_table_draws_one_element_per_header_group(types, rows, widths, texts):
    data = element(link="/t")
    groups = HTMLJsonProcessor().handle_table(table_node(types, rows, widths), data)
    assert [g.text for g in groups] == texts and groups[-1] is data
    assert all(g.structure == "table" and g.metadata.link == "/t" for g in groups)
    processor = HTMLJsonProcessor()
    processor.handle_table_data(table_node(types, rows, widths), element(link="/t"))
    assert [e.text for e in processor.processor_result] == texts  # no link written into a table
    with pytest.raises(KeyError):
        HTMLJsonProcessor().handle_table({"tag": "table", "content": [{"table_content": []}]}, element())


@pytest.mark.parametrize("current, text, structure", [
    ({"tag": "img", "src": "cat.png", "alt": "A cat"}, "[alt A cat](cat.png)", "image"),
    ({"tag": "img", "src": "cat.png", "alt": ""}, "[alt ](cat.png)", "image"),
    ({"tag": "video"}, "(unknown source)", "video"),
    ({"tag": "iframe", "src": ""}, "()", "paragraph"),
    ({"tag": "svg", "src": "x.svg", "content": "<svg></svg>"}, "(<svg></svg>)", "image"),
])
def test_handle_media(current, text, structure):
    data = element()
    assert HTMLJsonProcessor().handle_media(current, data) is data
    assert (data.text, data.structure) == (text, structure)


def test_table_lines():
    assert HTMLJsonProcessor().print_row(["Alice", "30"], [5, 3]) == "| Alice | 30  |\n"
    assert HTMLJsonProcessor().print_row(["a", "b"]) == "| a | b |\n"
    assert HTMLJsonProcessor().print_row([]) == "||\n"
    assert HTMLJsonProcessor().print_table_separator([5, 3]) == "|-------|-----|\n"
    assert HTMLJsonProcessor().print_table_separator([]) == "||\n"
