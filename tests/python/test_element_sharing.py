"""Element lists handed to Python: the texts every element repeats (keys, source, source type,
load time, structure) are one str object each, while each element keeps maps of its own."""
import gc
import re
import zipfile

import pytest

from qavo_vodoziv._core import _support
from qavo_vodoziv.loader.docx import DOCX2PythonLoader, PythonDOCXLoader
from qavo_vodoziv.loader.txt import TXTLoader

W_NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
RELS = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def write_docx(path, paragraphs):
    body = "".join(f"<w:p><w:r><w:t>{p}</w:t></w:r></w:p>" for p in paragraphs)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", f'<Relationships {RELS}><Relationship Id="r1" Type="{REL}officeDocument" '
                                  'Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", f"<w:document {W_NS}><w:body>{body}</w:body></w:document>")
        z.writestr("word/_rels/document.xml.rels", f"<Relationships {RELS}/>")


def assert_shared(elements, shared_keys):
    """Keys and the values under `shared_keys` of every element are the first element's objects;
    the maps themselves are not."""
    first = elements[0]
    for e in elements[1:]:
        assert e is not first and e["metadata"] is not first["metadata"]
        for ours, theirs in ((e, first), (e["metadata"], first["metadata"])):
            assert list(ours) == list(theirs)
            assert all(a is b for a, b in zip(ours, theirs))
        assert e["structure"] is first["structure"]
        for key in shared_keys:
            assert e["metadata"][key] is first["metadata"][key]


def test_text_load_is_unchanged_and_shares_what_repeats(tmp_path):
    path = tmp_path / "lines.txt"
    path.write_bytes(b"a\r\nb\rc\n\n" + "caf\u00e9 ".encode() * 100 + b"\nlast")
    elements = TXTLoader().load(str(path))
    stamp = elements[0]["metadata"]["loaded_datetime"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", stamp)
    texts = ["a\n", "b\n", "c\n", "\n", "caf\u00e9 " * 100 + "\n", "last"]
    assert elements == [{"text": t, "structure": "uncategorized",
                         "metadata": {"source": "lines.txt", "source_type": "txt", "loaded_datetime": stamp}}
                        for t in texts]
    assert_shared(elements, ["source", "source_type", "loaded_datetime"])
    # Each element's maps are its own: changing one leaves the others as they were.
    elements[0]["metadata"]["source"] = "changed"
    assert elements[1]["metadata"]["source"] == "lines.txt"


@pytest.mark.parametrize("loader", [PythonDOCXLoader, DOCX2PythonLoader])
def test_docx_loads_share_what_repeats(tmp_path, loader):
    path = tmp_path / "p.docx"
    write_docx(path, [f"Paragraph {i}" for i in range(5)])
    elements = loader().load(str(path))
    assert [e["text"] for e in elements if e["structure"] == "uncategorized"] == [f"Paragraph {i}" for i in range(5)]
    assert_shared([e for e in elements if e["structure"] == "uncategorized"],
                  ["source", "source_type", "loaded_datetime", "style_name"])


def test_values_keep_every_text_and_kind_through_the_boundary():
    long_text = "x" * 300
    value = [{"s": "\ud800 lone", "long": long_text, "n": [1, 1.0, True, None, 2**64 - 1], "e": {}}
             for _ in range(3)]
    back = _support.roundtrip(value)
    assert back == value
    assert [type(v) for v in back[2]["n"]] == [int, float, bool, type(None), int]
    assert back[0]["s"] is back[2]["s"]
    assert back[0]["e"] is not back[1]["e"]


@pytest.mark.parametrize("enabled", [True, False])
def test_a_long_list_leaves_the_cyclic_collector_as_it_was(tmp_path, enabled):
    path = tmp_path / "many.txt"
    path.write_text("line\n" * 500)
    was = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        assert len(TXTLoader().load(str(path))) == 500
        assert len(_support.roundtrip([{"k": [i]} for i in range(200)])) == 200
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()


def test_metadata_maps_that_repeat_a_head_come_back_whole_and_in_order():
    head = {"source": "page.html", "source_type": "html", "loaded_datetime": "2026-01-01 00:00:00",
            "title": "T", "description": "d" * 300}
    metadatas = [
        dict(head, html_tags=["p"]),
        dict(head, html_tags=["a"], href="x"),
        dict(head, title="Other", html_tags=["p"]),              # a head value differs
        {"html_tags": ["p"], **head},                             # the same keys, another order
        {k: head[k] for k in list(head)[:3]},                     # fewer keys than the head
        dict(head, source_type=["not", "text"], html_tags=["p"]),  # a value that is no text
        dict(head, html_tags=["li"], media=[{"media_id": "m"}]),
        dict(head),
        {},
    ]
    value = [{"text": str(i), "structure": "uncategorized", "metadata": m} for i, m in enumerate(metadatas)]
    back = _support.roundtrip(value)
    assert back == value
    for ours, theirs in zip(back, value):
        assert list(ours["metadata"]) == list(theirs["metadata"])
    assert len({id(e["metadata"]) for e in back}) == len(back)
    back[0]["metadata"]["source"] = "changed"
    back[0]["metadata"]["extra"] = 1
    assert back[1]["metadata"]["source"] == "page.html" and "extra" not in back[7]["metadata"]
