"""The package as its users reach for it: store classes that are classes, constructors that take
settings by position where their descriptions allow it, keywords that warn where they change
nothing, caches of the caller's own, and messages that say how to put a mistake right."""
import inspect
import logging
import pydoc
import warnings

import pytest

from qavo_vodoziv import UnusedKeywordWarning
from qavo_vodoziv.data_generator import LLMDerivedElementDataGenerator, LLMTextRewriteDataGenerator
from qavo_vodoziv.data_generator.regulation.compliance import IDRegulationComplianceDataGenerator
from qavo_vodoziv.indexer import FulltextDBIndexer, VectorDBIndexer
from qavo_vodoziv.indexer import stores
from qavo_vodoziv.indexer.graph.regulation import GraphIndexer
from qavo_vodoziv.loader import PipelineLoader
from qavo_vodoziv.loader.pdf import PyMuPDFLoader, VYREXVisionOCRLayoutLoader, VYREXVisionOCRRawLoader
from qavo_vodoziv.loader.txt import TXTLoader
from qavo_vodoziv.model.element import Element
from qavo_vodoziv.platform.qavo_datastore import data_store
from qavo_vodoziv.platform.qavo_datastore.cache import BaseHybridCache, InMemoryCache

from test_indexer_graph import Recording
from test_loader_pdf_pymupdf import tiny_pdf

STORE_CLASSES = ["SQLiteDataStore", "ChromaDataStore", "ElasticsearchDataStore", "OpenSearchDataStore"]


@pytest.mark.parametrize("name", STORE_CLASSES)
def test_each_store_class_is_a_class_deriving_from_the_base(name):
    cls = getattr(stores, name)
    assert cls is getattr(data_store, name) and stores.BaseDataStore is data_store.BaseDataStore
    assert isinstance(cls, type) and issubclass(cls, stores.BaseDataStore)
    assert cls.__module__ == "qavo_vodoziv.platform.qavo_datastore.data_store"
    assert FulltextDBIndexer().data_store_map[cls.__name__[:-len("DataStore")].lower()] is cls
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert "search(self, query: str, limit: int = 5" in text and "-> list[dict[str, Any]]" in text
    params = inspect.signature(cls).parameters
    assert params and all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in params.values())


def test_a_store_is_an_instance_of_its_class_and_settings_stay_keyword_only(tmp_path):
    store = stores.SQLiteDataStore(db_path=tmp_path / "s.db")
    assert isinstance(store, stores.SQLiteDataStore) and isinstance(store, stores.BaseDataStore)
    assert not isinstance(store, stores.ChromaDataStore)
    with pytest.raises(TypeError) as raised:
        stores.SQLiteDataStore(db_pth=str(tmp_path / "x.db"))
    assert str(raised.value) == "SQLiteDataStore() got an unexpected keyword argument 'db_pth'. Did you mean 'db_path'?"
    with pytest.raises(TypeError, match=r"^SQLiteDataStore\(\) takes its settings by keyword only, not 1 positional"):
        stores.SQLiteDataStore(str(tmp_path / "x.db"))
    assert not (tmp_path / "x.db").exists()


def test_an_indexer_builds_a_store_of_a_callers_subclass(tmp_path):
    built = []

    class Tagged(stores.SQLiteDataStore):
        def __init__(self, **settings):
            super().__init__(**settings)
            built.append(self)

    indexer = FulltextDBIndexer(data_store_map={"tagged": Tagged})
    assert indexer.data_store_map == {"tagged": Tagged}
    chunk = {"text": "rain water in the tank", "structure": "paragraph",
             "metadata": {"source": "a", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                          "file_id": "f", "chunk_id": "c-1"}}
    answer = indexer.index_chunk(chunk, db_engine="tagged", db_config={"db_path": str(tmp_path / "t.db")})
    assert answer["success"], answer
    assert len(built) == 1 and isinstance(built[0], Tagged)
    assert [h["text"] for h in built[0].search("tank")] == ["rain water in the tank"]


@pytest.mark.parametrize("build, read, expected", [
    (lambda: LLMTextRewriteDataGenerator("fake/m", "system", "user {text}", False),
     lambda g: (g.default_model_id, g.default_system_prompt, g.default_user_prompt, g.default_text_rewrite_enabled),
     ("fake/m", "system", "user {text}", False)),
    (lambda: LLMDerivedElementDataGenerator(True, ["paragraph"], "summary"),
     lambda g: (g.default_enabled, g.default_target_structures, g.default_derivation_kind),
     (True, ["paragraph"], "summary")),
    (lambda: IDRegulationComplianceDataGenerator("fake/m", None, "cs", "cu"),
     lambda g: (g.model_id, g.credentials, g.concept_system_prompt, g.concept_user_prompt),
     ("fake/m", None, "cs", "cu")),
], ids=["LLMTextRewriteDataGenerator", "LLMDerivedElementDataGenerator", "IDRegulationComplianceDataGenerator"])
def test_generators_take_their_settings_by_position(build, read, expected):
    generator = build()
    assert read(generator) == expected
    params = list(inspect.signature(type(generator)).parameters.values())
    assert params[0].kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert not any(p.kind is inspect.Parameter.KEYWORD_ONLY for p in params)


@pytest.mark.parametrize("call, message", [
    (lambda: LLMTextRewriteDataGenerator(*["x"] * 10),
     "LLMTextRewriteDataGenerator.__init__() takes from 1 to 10 positional arguments but 11 were given"),
    (lambda: LLMDerivedElementDataGenerator(True, enabled=False),
     "LLMDerivedElementDataGenerator.__init__() got multiple values for argument 'enabled'"),
    (lambda: IDRegulationComplianceDataGenerator(),
     "IDRegulationComplianceDataGenerator.__init__() missing 1 required positional argument: 'model_id'"),
    (lambda: LLMTextRewriteDataGenerator(default_model="x"),
     "LLMTextRewriteDataGenerator() got an unexpected keyword argument 'default_model'. "
     "Did you mean 'default_model_id'?"),
])
def test_a_constructor_refuses_a_call_as_python_would(call, message):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value) == message


def _chunk(chunk_id="c-1"):
    return {"text": "rain water", "structure": "paragraph",
            "metadata": {"source": "a", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                         "file_id": "f", "chunk_id": chunk_id}}


@pytest.mark.parametrize("call, name, told", [
    # Only the operations that write many chunks read the batch size, only those that retry the tries.
    (lambda kw: FulltextDBIndexer().index_chunk(_chunk(), **kw, batch_size=5), "batch_size", True),
    (lambda kw: FulltextDBIndexer().index_chunk(_chunk(), **kw, max_retries=1), "max_retries", True),
    (lambda kw: FulltextDBIndexer().get_chunk("c-1", "f", **kw, batch_size=5), "batch_size", True),
    (lambda kw: FulltextDBIndexer().index_chunks([_chunk()], **kw, batch_size=5, max_retries=1), "batch_size", False),
    (lambda kw: FulltextDBIndexer().delete_file_chunks("f", **kw, max_retries=1), "max_retries", False),
    (lambda kw: FulltextDBIndexer().delete_file_chunks("f", **kw, batch_size=5), "batch_size", True),
    # The graph indexer's single-chunk delete tells an unread keyword as its siblings do.
    (lambda kw: GraphIndexer(Recording(), "ns").delete_chunk("c-1", "f", colour="red"), "colour", True),
    (lambda kw: GraphIndexer(Recording(), "ns").delete_file_chunks("f", colour="red"), "colour", True),
])
def test_an_operation_tells_the_keywords_it_does_not_read(tmp_path, call, name, told):
    store = {"db_engine": "sqlite", "db_config": {"db_path": str(tmp_path / "s.db")}}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            call(store)
        except FileNotFoundError:  # a read of a store not written yet: the keywords were told first
            pass
    names = [str(w.message) for w in caught if w.category is UnusedKeywordWarning]
    assert any(f"'{name}'" in m for m in names) is told, names


def test_the_indexers_help_names_the_write_settings_where_they_are_read():
    for cls in (FulltextDBIndexer, VectorDBIndexer):
        assert "batch_size" in inspect.signature(cls.index_chunks).parameters
        assert "batch_size" not in inspect.signature(cls.index_chunk).parameters
        assert "max_retries" not in inspect.signature(cls.get_chunk).parameters
    assert "max_retries" not in inspect.signature(FulltextDBIndexer.index_chunk).parameters
    assert "max_retries" in inspect.signature(VectorDBIndexer.index_chunk).parameters


def test_the_layout_loader_tells_the_merge_settings_it_does_not_use(tmp_path):
    pdf = str(tiny_pdf(tmp_path / "a.pdf"))
    loader = VYREXVisionOCRLayoutLoader(VYREXVisionOCRRawLoader())
    answer = {"read": {"elements": []}}
    for name, value in [("is_object_inside_box_threshold", 0.5), ("merge_element_with_duplicates", lambda e, d: e)]:
        with pytest.warns(UnusedKeywordWarning, match=rf"^VYREXVisionOCRLayoutLoader.load\(\) got a keyword argument "
                                                      rf"'{name}' that it does not read"):
            loader.load(pdf, raw_output=answer, **{name: value})


def test_the_video_caption_loader_names_the_file_it_was_given(tmp_path):
    from qavo_vodoziv.loader.video import VideoCaptionLoader
    from qavo_vodoziv.platform.qavo_multimodal.schema import TextResult

    class Captioner:
        def convert(self, source):
            return TextResult(result="a tank drains", metadata={"segments": []})

    video = tmp_path / "clip.mp4"
    video.write_bytes(b"not really a video")
    with warnings.catch_warnings():
        warnings.simplefilter("error", UnusedKeywordWarning)  # accepted, as its contract says, without a word
        out = VideoCaptionLoader(Captioner()).load(str(video), original_source="https://example.org/v.mp4")
    assert [e["metadata"]["source"] for e in out] == ["clip.mp4"]


class Recorded(BaseHybridCache):
    """A cache of the caller's own, with nothing of the built-in ones."""

    def __init__(self):
        self.entries, self.calls = {}, []

    def retrieve(self, key):
        self.calls.append("retrieve")
        return self.entries.get(key)

    async def store(self, key, value, ttl=None):
        self.calls.append(("store", ttl))
        self.entries[key] = value


class Counting(InMemoryCache):
    """A built-in cache whose store the caller extends."""

    def __init__(self):
        super().__init__()
        self.stored = 0

    def store(self, key, value, ttl=None):
        self.stored += 1
        super().store(key, value, ttl)


def test_the_pipeline_calls_a_cache_subclass_of_the_callers_own(tmp_path):
    path = tmp_path / "a.txt"
    path.write_text("one\n", encoding="utf-8")
    for cache in (Recorded(), Counting()):
        assert isinstance(cache, BaseHybridCache)
        pipeline = PipelineLoader(cache)
        pipeline.add_loader(TXTLoader())
        first = pipeline.load(str(path), ttl=60)
        assert pipeline.load(str(path), ttl=60) == first and pipeline.cache_data_store is cache
        if isinstance(cache, Recorded):
            assert cache.calls == ["retrieve", ("store", 60), "retrieve"]
        else:
            assert cache.stored == 1 and len(cache) == 1  # the built-in part of it holds the entry


def test_a_cache_subclass_is_held_to_the_contract():
    assert issubclass(InMemoryCache, BaseHybridCache)
    with pytest.raises(TypeError, match="abstract"):
        BaseHybridCache()

    class Half(BaseHybridCache):
        def retrieve(self, key):
            return None

    with pytest.raises(TypeError, match="abstract"):
        Half()


# ---- messages that point at the fix

@pytest.mark.parametrize("call, error, text", [
    (lambda tmp: Element.from_dict({"text": "x", "metadata": [1]}), TypeError,
     "argument after ** must be a mapping, not list"),
    (lambda tmp: PyMuPDFLoader().load(str(tiny_pdf(tmp / "a.pdf")), max_pages="all"), TypeError,
     "max_pages must be an integer, got str"),
    (lambda tmp: PyMuPDFLoader().load(str(tiny_pdf(tmp / "a.pdf")), max_pages=[1]), TypeError,
     "max_pages must be an integer, got list"),
], ids=["mapping", "integer-str", "integer-list"])
def test_a_wrong_type_is_named_as_python_names_it(tmp_path, call, error, text):
    with pytest.raises(error) as raised:
        call(tmp_path)
    assert str(raised.value) == text


def test_a_folder_given_to_a_loader_is_pythons_own_error(tmp_path):
    for name in ("docs", "x.pdf"):
        folder = tmp_path / name
        folder.mkdir()
        with pytest.raises(IsADirectoryError) as raised:
            PyMuPDFLoader().load(str(folder))
        assert str(raised.value) == f"[Errno 21] Is a directory: '{folder}'"


def test_an_element_map_without_text_says_what_an_element_map_holds():
    from qavo_vodoziv.parser.document import TXTParser

    # A stage given a list names the element of it too.
    for call, where in ((lambda: Element.from_dict({"txt": "x", "metadata": {}}), ""),
                        (lambda: TXTParser().parse([{"txt": "x", "metadata": {}}]),
                         "element 0 of the list (counted from 0): ")):
        with pytest.raises(KeyError) as raised:
            call()
        assert raised.value.args == ("text",)
        assert raised.value.__notes__ == [where + "an element map holds 'text', 'structure' and 'metadata'; this one "
                                          "holds 'txt', 'metadata'"]


def test_an_unknown_engine_or_provider_names_what_is_known(tmp_path):
    with pytest.raises(ValueError) as raised:
        FulltextDBIndexer().get_chunk("c", "f", db_engine="sqllite", db_config={"db_path": str(tmp_path / "s.db")})
    assert str(raised.value) == ("Unsupported fulltext db engine: sqllite (the engines it knows: 'chroma', "
                                 "'elasticsearch', 'opensearch', 'sqlite'; did you mean 'sqlite'?)")
    with pytest.raises(ValueError) as raised:
        stores.SQLiteDataStore(db_path=tmp_path / "s.db").search("x", em_invoker_kwargs={"model_id": "nobody/m"})
    assert str(raised.value) == ("Unsupported embedding provider: nobody (known: 'openai', 'openai-compatible'; add "
                                 "one with register_em_invoker_provider('nobody', factory))")


def test_a_pipeline_without_loaders_says_why_it_answers_nothing(caplog):
    with caplog.at_level(logging.WARNING, logger="PipelineLoader"):
        assert PipelineLoader().load("a.pdf") == []
    assert caplog.messages == ["No loader was added to this PipelineLoader, so a.pdf is not read and the answer is "
                               "an empty list; add loaders with add_loader(loader)"]


def test_help_shows_what_an_operation_answers():
    for operation in (PyMuPDFLoader.load, PipelineLoader.load):
        assert operation.__doc__.split("\n", 1)[0].endswith(") -> list[dict[str, Any]]")
    assert "-> list[dict[str, Any]]" in pydoc.render_doc(PyMuPDFLoader, renderer=pydoc.plaintext)
    assert FulltextDBIndexer.get_chunk.__doc__.split("\n", 1)[0].endswith(") -> Optional[dict[str, Any]]")
