"""Element records behave as validated Python records: shared containers, copies, pickling,
equality; and no Python value, however nested or cyclic, can crash a conversion."""
import copy
import pickle

import pytest

from qavo_vodoziv.model import Element, ElementMetadata
from qavo_vodoziv.platform.qavo_core.schema import Chunk, Media


def meta(**extra):
    return ElementMetadata(source="s", source_type="t", loaded_datetime="d", **extra)


def test_containers_read_from_metadata_are_the_stored_ones():
    m = meta(raw_table=[["a"]])
    m.raw_table.append(["b"])
    assert m.raw_table is m.raw_table
    assert m.model_dump()["raw_table"] == [["a"], ["b"]]

    given = [1]
    m.media = given
    given.append(2)
    assert m.model_dump()["media"] == [1, 2]

    e = Element(text="x", metadata=meta(media=[]))
    media = e.metadata.media  # the metadata wrapper is gone after this line; the list is not
    media.append({"media_id": "image_1"})
    e.metadata.extra_map = {}
    e.metadata.extra_map["k"] = "v"
    assert Element.to_list_dict([e])[0]["metadata"]["media"] == [{"media_id": "image_1"}]
    assert e.model_dump()["metadata"]["extra_map"] == {"k": "v"}
    # The key keeps its place; a dump is a copy.
    assert list(e.model_dump()["metadata"]) == ["source", "source_type", "loaded_datetime", "media", "extra_map"]
    e.model_dump()["metadata"]["media"].append("lost")
    assert len(e.metadata.media) == 1


def test_replacing_or_deleting_a_container_key_drops_the_held_object():
    m = meta(media=[1])
    held = m.media
    m.media = "text"
    held.append(2)
    assert m.model_dump()["media"] == "text"
    m.media = [3]
    del m.media
    assert "media" not in m.model_dump()
    with pytest.raises(AttributeError):
        m.media


def test_records_nested_in_containers_dump_as_maps():
    m = meta(items=[])
    m.items.append(Media.create("image", "abc", "base64"))
    m.items.append(meta())
    dumped = m.model_dump()["items"]
    assert dumped[0]["media_type"] == "image" and dumped[1]["source"] == "s"


def test_shallow_copies_share_metadata_and_containers_deep_copies_share_nothing():
    shared = meta(raw_table=[["a"]])
    e = Element(text="x", structure="table", metadata=shared)
    assert copy.copy(e).metadata is e.metadata
    assert e.model_copy().metadata is e.metadata
    m2 = copy.copy(shared)
    assert m2 is not shared and m2.raw_table is shared.raw_table

    d = copy.deepcopy(e)
    assert d == e and d.metadata is not e.metadata
    d.metadata.raw_table.append(["b"])
    d.metadata.new_key = 1
    assert e.metadata.model_dump() == meta(raw_table=[["a"]]).model_dump()
    deep = e.model_copy(deep=True)
    assert deep.metadata is not e.metadata and deep.metadata.raw_table is not e.metadata.raw_table


def test_deep_copy_keeps_sharing_inside_the_copied_structure():
    shared = meta()
    pair = [Element(text="a", metadata=shared), Element(text="b", metadata=shared)]
    a, b = copy.deepcopy(pair)
    assert a.metadata is b.metadata and a.metadata is not shared


def test_model_copy_update_replaces_fields_without_touching_the_original():
    e = Element(text="x", metadata=meta())
    c = e.model_copy(update={"text": "y", "structure": "title"})
    assert (c.text, c.structure, e.text, e.structure) == ("y", "title", "x", "uncategorized")
    m = meta(a=1).model_copy(update={"a": 2, "b": [1]})
    assert m.model_dump() == {"source": "s", "source_type": "t", "loaded_datetime": "d", "a": 2, "b": [1]}


@pytest.mark.parametrize("protocol", [0, 2, pickle.HIGHEST_PROTOCOL])
def test_records_pickle_by_their_maps(protocol):
    e = Element(text="x", structure="title", metadata=meta(page_number=2, coordinates=[1.0, 2, True, None]))
    e.metadata.coordinates.append("z")
    back = pickle.loads(pickle.dumps(e, protocol))
    assert type(back) is Element and back == e
    assert back.model_dump() == e.model_dump()
    m = pickle.loads(pickle.dumps(e.metadata, protocol))
    assert m == e.metadata and list(m.model_dump()) == list(e.metadata.model_dump())
    c = Chunk(content="c", metadata={"k": [1]}, id="i")
    assert pickle.loads(pickle.dumps(c, protocol)) == c
    media = Media.create("image", "abc", "base64")
    assert pickle.loads(pickle.dumps(media, protocol)) == media


def test_equality_compares_values_and_declines_other_types():
    assert Element(text="x", metadata=meta(a=[1])) == Element(text="x", metadata={"source": "s", "source_type": "t",
                                                                                "loaded_datetime": "d", "a": [1]})
    assert Element(text="x", metadata=meta()) != Element(text="y", metadata=meta())
    assert meta(a=1) != meta(a=2)
    assert Element(text="x", metadata=meta()).__eq__(5) is NotImplemented
    assert meta().__eq__({"source": "s"}) is NotImplemented
    m = meta(a=[])
    other = meta(a=[])
    m.a.append(1)
    assert m != other


def cyclic_list():
    a = []
    a.append(a)
    return a


def cyclic_dict():
    d = {"k": 1}
    d["self"] = [d]
    return d


def deep(n):
    v = []
    for _ in range(n):
        v = [v]
    return v


def element_with(value):
    return [{"text": "t", "structure": "title", "metadata": {"source": "s", "source_type": "t",
                                                            "loaded_datetime": "d", "v": value}}]


@pytest.mark.parametrize("make", [cyclic_list, cyclic_dict], ids=["list", "dict"])
def test_cyclic_values_raise_value_error_everywhere(make):
    from qavo_vodoziv.chunker.structured_element.structured_element_chunker import StructuredElementChunker
    from qavo_vodoziv.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
    from qavo_vodoziv.parser.document.txt_parser import TXTParser

    for call in (
        lambda: Element.from_list_dict(element_with(make())),
        lambda: TXTParser().parse(element_with(make())),
        lambda: StructuredElementChunker().chunk(element_with(make())),
        lambda: PDFPlumberLoader().load("missing.pdf", loaded_elements=element_with(make())),
        lambda: meta(v=make()),
    ):
        with pytest.raises(ValueError, match="^Circular reference detected$"):
            call()


def test_shared_but_acyclic_values_convert():
    shared = [1, 2]
    out = Element.from_list_dict(element_with({"a": shared, "b": shared}))
    assert out[0].metadata.v == {"a": [1, 2], "b": [1, 2]}


def test_deep_values_raise_recursion_error_not_a_crash():
    from qavo_vodoziv.loader.pipeline_loader import PipelineLoader

    with pytest.raises(RecursionError):
        Element.from_list_dict(element_with(deep(100_000)))
    with pytest.raises(RecursionError):
        meta(v=deep(100_000))

    class Loader:
        def load(self, source, loaded_elements=None, **kwargs):
            return element_with(deep(100_000))

    p = PipelineLoader()
    p.add_loader(Loader())
    with pytest.raises(RecursionError):
        p.load("x")
    # A value well inside the limit still converts, and the limit is restored afterwards.
    assert Element.from_list_dict(element_with(deep(200)))[0].text == "t"


def test_chunk_metadata_is_the_stored_map():
    given = {"a": [1]}
    c = Chunk(content="c", metadata=given, id="i")
    given["b"] = 2
    c.metadata["a"].append(3)
    assert c.metadata is c.metadata
    assert c.model_dump()["metadata"] == {"a": [1, 3], "b": 2}
    assert Element.from_chunk(Chunk(content="x", metadata={"source": "s", "source_type": "t", "loaded_datetime": "d"},
                                    id="i")).text == "x"
    c2 = Chunk(content="x", metadata={}, id="j")
    c2.metadata.update({"source": "s", "source_type": "t", "loaded_datetime": "d", "structure": "title"})
    assert Element.from_chunk(c2).structure == "title"
