"""The Python face of the search-store indexers: module paths, exports, answers, errors."""

import asyncio

import pytest

from qavo_vodoziv.indexer import BaseIndexer
from qavo_vodoziv.indexer.fulltext import FulltextDBIndexer
from qavo_vodoziv.indexer.vector import VectorDBIndexer
from qavo_vodoziv.indexer.vector.utils import redact_em_invoker_kwargs
from qavo_vodoziv.indexer.stores import SQLiteDataStore
from qavo_vodoziv.indexer import embedding
import qavo_vodoziv.indexer.fulltext.fulltext_db_indexer as fulltext_module
import qavo_vodoziv.indexer.vector.vector_db_indexer as vector_module


def element(order, text=None, file_id="f"):
    return {
        "text": text or f"chunk {order} about rain tanks",
        "structure": "paragraph",
        "metadata": {
            "source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
            "file_id": file_id, "chunk_id": f"{file_id}-{order}", "order": float(order),
        },
    }


def test_exports_and_module_paths():
    assert FulltextDBIndexer.__module__ == "qavo_vodoziv.indexer.fulltext.fulltext_db_indexer"
    assert VectorDBIndexer.__module__ == "qavo_vodoziv.indexer.vector.vector_db_indexer"
    assert isinstance(FulltextDBIndexer(), BaseIndexer)
    assert sorted(fulltext_module.DEFAULT_DATA_STORE_MAP) == ["chroma", "elasticsearch", "opensearch", "sqlite"]
    assert vector_module.EM_INVOKER_KWARGS_KEY == "em_invoker_kwargs"
    assert fulltext_module.CHUNK_IDENTITY_METADATA_KEYS == ("chunk_id", "file_id")
    assert SQLiteDataStore.__name__ == "SQLiteDataStore"


def test_round_trip_through_sqlite_with_exact_answers(tmp_path):
    indexer = FulltextDBIndexer(data_store_map={"sqlite": SQLiteDataStore})
    kw = {"db_engine": "sqlite", "db_config": {"db_path": str(tmp_path / "i.db")}}
    assert indexer.index_file_chunks([element(1), element(2)], "f", **kw) == {
        "success": True, "error_message": "", "total": 2}
    page = indexer.get_file_chunks("f", size=1, **kw)
    assert page["chunks"] == [element(1)]
    assert page["pagination"] == {"page": 0, "size": 1, "total_chunks": 2, "total_pages": 2,
                                  "has_next": True, "has_previous": False}
    assert indexer.update_chunk(element(1, "new text"), **kw) == {"success": True, "error_message": "", "chunk_id": "f-1"}
    assert indexer.get_chunk("f-1", "f", **kw)["text"] == "new text"
    assert indexer.get_chunk("f-1", "other", **kw) is None
    assert indexer.delete_chunk("f-1", "f", **kw) == {"success": True, "error_message": ""}


def test_errors_keep_their_python_types_and_texts(tmp_path):
    indexer = FulltextDBIndexer()
    with pytest.raises(KeyError):
        indexer.get_chunk("c", "f", db_engine="chroma")
    with pytest.raises(ValueError, match=r"^Unsupported fulltext db engine: Chroma \(the engines it knows: "):
        indexer.get_chunk("c", "f", db_engine="Chroma", db_config={"collection_name": "c"})
    with pytest.raises(ValueError, match="^size must be greater than 0$"):
        indexer.get_file_chunks("f", page=-1, size=0, db_engine="chroma", db_config={"collection_name": "c"})
    vector = VectorDBIndexer()
    with pytest.raises(ValueError, match="^em_invoker_kwargs is required$"):
        vector.get_chunk("c", "f", em_invoker_kwargs={}, db_engine="chroma", db_config={})


def test_host_embedding_model_serves_the_vector_indexer(tmp_path):
    class Model:
        def __init__(self):
            self.calls = []

        async def invoke(self, inputs):
            self.calls.append(list(inputs))
            return [[float(len(t)), 1.0] for t in inputs]

    model = Model()
    embedding.register_em_invoker_provider("host", lambda name, credentials, config: model)
    try:
        indexer = VectorDBIndexer(data_store_map={"sqlite": SQLiteDataStore})
        kw = {"em_invoker_kwargs": {"model_id": "host/m", "credentials": {"api_key": "sk"}},
              "db_engine": "sqlite", "db_config": {"db_path": str(tmp_path / "v.db")}}
        assert indexer.index_chunks([element(1), element(2)], **kw) == {"success": True, "error_message": "", "total": 2}
        assert len(model.calls) == 1
        stored = indexer.get_chunk("f-2", "f", **kw)
        assert stored["metadata"]["em_invoker_kwargs"] == {"model_id": "host/m"}
    finally:
        embedding.unregister_em_invoker_provider("host")


def test_redaction_removes_nested_secrets():
    given = {"model_id": "m", "credentials": "sk", "config": {"api_key": "x", "base_url": "u"}}
    assert redact_em_invoker_kwargs(given) == {"model_id": "m", "config": {"base_url": "u"}}
    assert given["credentials"] == "sk"


def test_frozen_settings_and_keyword_filtering():
    from qavo_vodoziv.indexer.utils import dict_to_hashable, filter_kwargs_by_signature, hashable_to_dict

    a = dict_to_hashable({"b": 1, "a": {"y": [1, 2], "x": 3}})
    assert a == dict_to_hashable({"a": {"x": 3, "y": [1, 2]}, "b": 1})
    assert hash(a) == hash(dict_to_hashable({"a": {"x": 3, "y": [1, 2]}, "b": 1}))
    assert a != dict_to_hashable({"a": {"x": 3, "y": [2, 1]}, "b": 1})
    assert hashable_to_dict(dict_to_hashable({"a": [1, {"b": 2}]})) == {"a": [1, {"b": 2}]}
    assert hashable_to_dict(dict_to_hashable({"a": (1, 2)})) == {"a": [1, 2]}
    for bad in ({"a": {1, 2}}, {"a": (1, [2])}, {1: "x", "b": "y"}):
        with pytest.raises(TypeError):
            dict_to_hashable(bad)

    class Store:
        def __init__(self, index_name, options=None, **kwargs):
            pass

    assert filter_kwargs_by_signature(Store, {"index_name": "i", "other": 1}) == {"index_name": "i"}
    with pytest.raises(ValueError, match=r"^Missing required parameters: \{'index_name'\}\. Required parameters: "
                                         r"\{'index_name'\}, Provided: \{'options'\}$"):
        filter_kwargs_by_signature(Store, {"options": 2})


def test_vector_indexer_works_for_a_host_whose_event_loop_runs(tmp_path):
    class Model:
        async def invoke(self, inputs):
            return [[float(len(t)), 1.0] for t in inputs]

    embedding.register_em_invoker_provider("looped", lambda name, credentials, config: Model())
    try:
        indexer = VectorDBIndexer(data_store_map={"sqlite": SQLiteDataStore})
        kw = {"em_invoker_kwargs": {"model_id": "looped/m"}, "db_engine": "sqlite",
              "db_config": {"db_path": str(tmp_path / "v.db")}}

        async def host():
            return indexer.index_chunks([element(1)], **kw), indexer.get_chunk("f-1", "f", **kw)

        indexed, stored = asyncio.run(host())
        assert indexed == {"success": True, "error_message": "", "total": 1}
        assert stored["metadata"]["em_invoker_kwargs"] == {"model_id": "looped/m"}
    finally:
        embedding.unregister_em_invoker_provider("looped")
