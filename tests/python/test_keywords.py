"""Keywords as the stage operations take them: every keyword a stage's description names is taken,
any other is accepted and handed on and told once per calling line with UnusedKeywordWarning and
the nearest name, the one CPython itself would suggest; a Python subclass's own keywords reach it
through the pipelines; outside the stage operations a wrong argument is a one-line TypeError."""
import contextlib
import inspect
import warnings
from pathlib import Path

import pytest

import qavo_vodoziv
from qavo_vodoziv import UnusedKeywordWarning
from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
from qavo_vodoziv.data_generator.metadata_enrichment_data_generator import MetadataEnrichmentDataGenerator
from qavo_vodoziv.downloader import BraskoScrapeDownloader
from qavo_vodoziv.downloader.html import PlaywrightDownloader, RequestsDownloader
from qavo_vodoziv.indexer import FulltextDBIndexer
from qavo_vodoziv.indexer.graph.regulation import GraphIndexer
from qavo_vodoziv.indexer.stores import SQLiteDataStore
from qavo_vodoziv.loader import BaseLoader, PipelineLoader
from qavo_vodoziv.loader.pdf import (PDFPlumberLoader, PyMuPDFLoader, VYREXVisionOCRLayoutLoader, VYREXVisionOCRLoader,
                                     VYREXVisionOCRRawLoader)
from qavo_vodoziv.loader.pptx import PythonPPTXLoader
from qavo_vodoziv.loader.txt import TXTLoader
from qavo_vodoziv.orx_router import ConverterRouter, DownloaderRouter, LoaderRouter, ParserRouter
from qavo_vodoziv.parser import PipelineParser
from qavo_vodoziv.parser.document import PDFParser, TXTParser
from qavo_vodoziv.parser.table import TableCaptionParser

from test_indexer_graph import Recording
from test_loader_pdf_pymupdf import tiny_pdf


def paragraphs(count, words=60):
    metadata = {"source": "notes.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00"}
    return [{"text": " ".join(f"word{i}x{j}" for j in range(words)), "structure": "paragraph",
             "metadata": dict(metadata)} for i in range(count)]


def texts(elements):
    return [(e["text"], e["structure"]) for e in elements]


@contextlib.contextmanager
def keywords_as_errors():
    with warnings.catch_warnings():
        warnings.simplefilter("error", UnusedKeywordWarning)
        yield


def taken(call):
    """Runs `call` with UnusedKeywordWarning as an error: its keywords must be taken without a word.
    The work itself may then fail for its own reason (no service, no such file), after the keywords
    were compared."""
    with keywords_as_errors():
        try:
            return call()
        except (UnusedKeywordWarning, TypeError):
            raise
        except Exception:
            return None


def test_every_keyword_a_stage_is_said_to_take_is_taken(tmp_path):
    pdf = str(tiny_pdf(tmp_path / "a.pdf"))
    out = str(tmp_path / "out")
    raw = VYREXVisionOCRRawLoader()
    answer = {"read": {"all_texts": [{"value": "Pasal 1", "page_index": 0, "polygon": [[10.5, 20.5], [30.5, 41.5]]}]}}
    store = {"db_engine": "sqlite", "db_config": {"db_path": str(tmp_path / "s.db")}, "batch_size": 10, "max_retries": 1}
    cases = [
        lambda: PlaywrightDownloader().download("http://127.0.0.1:9/", out, max_retries=1, timeout=1.0),
        lambda: RequestsDownloader().download("http://127.0.0.1:9/", out, headers={"X-A": "b"}),
        lambda: BraskoScrapeDownloader("http://127.0.0.1:9/s", "http://127.0.0.1:9/g").download(
            "example.com", out, use_general_scraper=False, url="https://example.com/"),
        lambda: VYREXVisionOCRLoader(raw).load(pdf, raw_output=answer, cache=object()),
        lambda: VYREXVisionOCRLayoutLoader(raw).load(pdf, raw_output={"read": None}, cache=object()),
        lambda: PythonPPTXLoader().load(str(tmp_path / "no.pptx"), include_hidden_slides=True),
        lambda: GraphIndexer(Recording(), "ns").get_chunk("k-1", "f-1", **store),
    ]
    for call in cases:
        taken(call)
    # The chunker's settings that have no per-call form, and the table chunker's own keyword, are
    # taken and change nothing.
    elements = paragraphs(12)
    plain = StructuredElementChunker().chunk(elements, file_id="a")
    assert taken(lambda: StructuredElementChunker().chunk(
        elements, file_id="a", text_splitter=None, table_chunker=None, enable_smart_bypass=True,
        small_document_threshold_chars=10 ** 9, medium_document_threshold_chars=10 ** 9,
        is_table_need_index=False)) == plain


def test_routers_take_any_keyword_and_change_nothing(tmp_path):
    from qavo_vodoziv.orx_router.id_regulation import IDRegulationChunkerRouter, IDRegulationLoaderRouter

    pdf = str(tiny_pdf(tmp_path / "a.pdf"))
    cases = [
        (LoaderRouter(), pdf), (ParserRouter(), [{"text": "x", "structure": "uncategorized", "metadata": {}}]),
        (ConverterRouter(), "a.doc"), (IDRegulationLoaderRouter(), pdf), (IDRegulationChunkerRouter(), []),
    ]
    for router, source in cases:
        plain = router.route(source)
        with pytest.warns(UnusedKeywordWarning, match=rf"^{type(router).__name__}.route\(\) got a keyword argument "
                                                      r"'original_source' that it does not read$"):
            assert router.route(source, original_source="b.pdf") == plain


def test_a_callers_keyword_is_handed_on_and_told_once_per_line(tmp_path):
    path = tmp_path / "a.txt"
    path.write_text("one\ntwo\n", encoding="utf-8")
    plain = texts(TXTLoader().load(str(path)))
    with warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("default")
        for _ in range(3):
            assert texts(TXTLoader().load(path, colour="red")) == plain
        assert texts(TXTLoader().load(path, colour="red")) == plain
    assert [str(w.message) for w in told] == ["TXTLoader.load() got a keyword argument 'colour' that it does not read"] * 2
    assert {w.category for w in told} == {UnusedKeywordWarning} and {w.filename for w in told} == {__file__}
    assert issubclass(UnusedKeywordWarning, UserWarning) and qavo_vodoziv.__all__ == ["UnusedKeywordWarning"]

    # Handed on: a stage of the caller's own in the same pipeline reads it (and so nothing is told).
    seen = []

    class Recorder(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            seen.append(kwargs)
            return loaded_elements

    pipeline = PipelineLoader()
    pipeline.add_loader(TXTLoader())
    pipeline.add_loader(Recorder())
    with keywords_as_errors():
        assert texts(pipeline.load(path, colour="red")) == plain
    assert seen == [{"colour": "red"}]
    # The metadata generator takes the names it was built with and ignores any other without a word.
    with keywords_as_errors():
        out = MetadataEnrichmentDataGenerator(["extra"], ["tenant"]).generate(
            paragraphs(1), extra={"lang": "id"}, tenant="t1", tennant="t2")
    assert {k: out[0]["metadata"][k] for k in ("lang", "tenant")} == {"lang": "id", "tenant": "t1"}
    assert "tennant" not in out[0]["metadata"]


def test_a_warnings_filter_makes_the_warning_an_error(tmp_path):
    pdf = tiny_pdf(tmp_path / "a.pdf")
    pipeline = PipelineLoader()
    pipeline.add_loader(PyMuPDFLoader())
    pipeline.add_loader(PDFPlumberLoader())
    with keywords_as_errors(), pytest.raises(UnusedKeywordWarning) as raised:
        pipeline.load(pdf, max_page=1)
    assert str(raised.value) == ("PipelineLoader.load() got a keyword argument 'max_page' that none of its stages "
                                 "reads. Did you mean 'max_pages'?")
    # Each loader reads what it reads; one keyword of each reaches both.
    with keywords_as_errors():
        loaded = pipeline.load(pdf, hyperlink_as_markdown=False, is_object_inside_box_threshold=0.5, ttl=5)
    assert [e["text"] for e in loaded] == ["Hello", "World"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UnusedKeywordWarning)
        assert [e["text"] for e in pipeline.load(pdf, max_page=1)] == ["Hello", "World"]
    # The names the pipeline passes itself keep their own error.
    with pytest.raises(TypeError, match="multiple values for keyword argument 'loaded_elements'"):
        pipeline.load(pdf, loaded_elements=[])


def test_a_python_subclass_reads_its_own_keywords_in_every_pipeline(tmp_path):
    pdf = str(tiny_pdf(tmp_path / "a.pdf"))
    txt = tmp_path / "a.txt"
    txt.write_text("text line\n", encoding="utf-8")
    seen = []

    class MyTXT(TXTLoader):
        def load(self, source, loaded_elements=None, my_option=None, **kwargs):
            seen.append(("MyTXT", my_option))
            return (loaded_elements or []) + super().load(str(txt), **kwargs)

    class MyPyMu(PyMuPDFLoader):
        def load(self, source, loaded_elements=None, my_option=None, **kwargs):
            seen.append(("MyPyMu", my_option))
            return super().load(source, loaded_elements, **kwargs)

    class MyTXTParser(TXTParser):
        def parse(self, loaded_elements, my_option=None, **kwargs):
            seen.append(("MyTXTParser", my_option))
            return super().parse(loaded_elements, **kwargs)

    for loaders, expected in (([MyTXT()], ["text line\n"]), ([PyMuPDFLoader(), MyTXT()], ["Hello", "World", "text line\n"]),
                              ([MyPyMu()], ["Hello", "World"])):
        pipeline = PipelineLoader()
        for loader in loaders:
            pipeline.add_loader(loader)
        with keywords_as_errors():
            assert [e["text"] for e in pipeline.load(pdf, my_option=1)] == expected
    parsers = PipelineParser()
    parsers.add_parser(PDFParser())
    parsers.add_parser(MyTXTParser())
    with keywords_as_errors():
        assert texts(parsers.parse(paragraphs(1), my_option=2, header_footer_tolerance=1)) == texts(paragraphs(1))
    assert seen == [("MyTXT", 1), ("MyTXT", 1), ("MyPyMu", 1), ("MyTXTParser", 2)]
    # The cache keys a subclass by its own class name, its built-in settings and its own attributes.
    keys = {PipelineLoader._get_loader_identifier(loader) for loader in (MyPyMu(page_dpi=100), MyPyMu(page_dpi=200))}
    assert len(keys) == 2


def test_each_warning_names_the_operation_and_the_name_cpython_would_suggest(tmp_path):
    """The suggestion is CPython's own (its rule is checked against CPython in the library's
    tests); here, that each call offers it the names its stages read."""
    pdf = tiny_pdf(tmp_path / "a.pdf")
    db = {"db_engine": "sqlite", "db_config": {"db_path": str(tmp_path / "s.db")}}
    parsers = PipelineParser()
    parsers.add_parser(PDFParser())
    parsers.add_parser(TableCaptionParser())
    cases = [
        (lambda **kw: PyMuPDFLoader().load(pdf, **kw), "max_page", "PyMuPDFLoader.load", "max_pages"),
        (lambda **kw: PyMuPDFLoader().load(pdf, **kw), "hyperlnk_as_markdwn", "PyMuPDFLoader.load",
         "hyperlink_as_markdown"),
        (lambda **kw: StructuredElementChunker().chunk([], **kw), "FILe_id", "StructuredElementChunker.chunk", "file_id"),
        (lambda **kw: StructuredElementChunker().chunk([], **kw), "FILE_ID", "StructuredElementChunker.chunk", None),
        (lambda **kw: StructuredElementChunker().chunk([], **kw), "text_chunk_sise", "StructuredElementChunker.chunk",
         "text_chunk_size"),
        (lambda **kw: PDFParser().parse([], **kw), "no_such_option", "PDFParser.parse", None),
        (lambda **kw: FulltextDBIndexer().index_chunks([], **db, **kw), "batch_sise",
         "FulltextDBIndexer.index_chunks", "batch_size"),
        (lambda **kw: DownloaderRouter().route("https://example.invalid/", **kw), "input_typ", "DownloaderRouter.route",
         "input_type"),
        (lambda **kw: parsers.parse([], **kw), "max_caption_lenght", "PipelineParser.parse", "max_caption_length"),
    ]
    for call, name, callable_name, near in cases:
        with keywords_as_errors(), pytest.raises(UnusedKeywordWarning) as raised:
            call(**{name: 1})
        stages = "none of its stages reads" if callable_name.startswith("Pipeline") else "it does not read"
        assert str(raised.value) == (f"{callable_name}() got a keyword argument '{name}' that {stages}"
                                     + (f". Did you mean '{near}'?" if near else ""))


def test_arguments_outside_the_stage_operations_are_refused_in_one_line(tmp_path):
    store = SQLiteDataStore(db_path=tmp_path / "s.db")
    cases = [
        (lambda: store.search("tank", top_k=3), "SQLiteDataStore.search() got an unexpected keyword argument 'top_k'"),
        (lambda: store.search("tank", limt=3),
         "SQLiteDataStore.search() got an unexpected keyword argument 'limt'. Did you mean 'limit'?"),
        (lambda: store.search(), "SQLiteDataStore.search() missing 1 required positional argument: 'query'"),
        (lambda: PyMuPDFLoader(keep_line_start=True),
         "PyMuPDFLoader.__init__() got an unexpected keyword argument 'keep_line_start'. Did you mean 'keep_line_starts'?"),
        (lambda: PyMuPDFLoader(fallback_to_imag=True),
         "PyMuPDFLoader.__init__() got an unexpected keyword argument 'fallback_to_imag'. Did you mean 'fallback_to_image'?"),
        (lambda: PyMuPDFLoader(True, 150, False, 1), "PyMuPDFLoader.__init__() takes 3 positional arguments but 4 were given"),
        (lambda: PyMuPDFLoader(page_dpi="150"), "PyMuPDFLoader.__init__() argument 'page_dpi' must be int, not str"),
        (lambda: FulltextDBIndexer().index_file_chunks(paragraphs(1), Path("a"), db_engine="sqlite",
                                                       db_config={"db_path": str(tmp_path / "t.db")}),
         "FulltextDBIndexer.index_file_chunks() argument 'file_id' must be str, not PosixPath"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == message


def _compiled_classes(core):
    """Every class of the compiled module and its submodules."""
    seen, pending, out = {id(core)}, [core], []
    while pending:
        mod = pending.pop()
        for value in list(vars(mod).values()):
            if isinstance(value, type) and value not in out:
                out.append(value)
            elif type(value).__name__ == "module" and value.__name__.startswith(core.__name__ + ".") and id(value) not in seen:
                seen.add(id(value))
                pending.append(value)
    return out


# Stages that hand their keywords to something that may read any name: the host's graph-RAG
# library, the crawler's spiders, the page service's options; the metadata generator, which reads
# the names each object was built with and ignores any other without a word; and the retrying
# downloader base, whose `download` a host's own class writes.
TAKES_ANY_NAME = {"GraphitiGraphRAGIndexer", "LightRAGGraphRAGIndexer", "LlamaIndexGraphRAGIndexer",
                  "HTMLDownloader", "HTMLFirecrawlDownloader", "MetadataEnrichmentDataGenerator",
                  "RetryableDownloader"}


def test_every_stage_class_declares_the_keywords_it_reads():
    """A stage class added without its keywords would let every misspelling pass unseen: each compiled stage
    class has an entry for its operation, unless it hands its keywords on to something that reads
    any name."""
    import qavo_vodoziv._core as core
    from qavo_vodoziv._core import _contracts

    declared = {(cls, op) for cls, op, *_ in core._keyword_table()}
    operations = {_contracts.BaseLoader: "load", _contracts.BaseParser: "parse", _contracts.BaseChunker: "chunk",
                  _contracts.BaseDataGenerator: "generate", _contracts.BaseDownloader: "download",
                  _contracts.BaseIndexer: "index_chunks"}
    from qavo_vodoziv._core.orx_router.base_orx_router import _CoreORXRouter
    operations[_CoreORXRouter] = "route"
    missing = sorted(f"{cls.__name__}.{op}" for cls in _compiled_classes(core) for base, op in operations.items()
                     if issubclass(cls, base) and cls is not base and cls.__name__ not in TAKES_ANY_NAME
                     and (cls.__name__, op) not in declared)
    assert missing == []


def test_the_help_of_each_stage_lists_its_keywords_from_the_table():
    """help(), the signatures and the stubs read the one keyword table: each stage class's help
    names each keyword its operation takes, with the default its signature shows."""
    import qavo_vodoziv._core as core

    classes = {cls.__name__: cls for cls in _compiled_classes(core)}
    table = core._keyword_table()
    # A class whose operations all hand every keyword on warns of none.
    hands_all_on = {c for c, *_ in table if all(takes_any for d, _, takes_any, *_ in table if d == c)}
    for cls_name, op, _, params, refuses in table:
        cls = classes[cls_name]
        signature = inspect.signature(getattr(cls, op)).parameters
        for name, _, default, text, _ in params:
            assert f"{name} (" in cls.__doc__ or f"{name}," in cls.__doc__ or f"{name}." in cls.__doc__, (cls_name, name)
            if default not in (None, "None"):
                assert f"default {default}" in cls.__doc__, (cls_name, name)
                assert repr(signature[name].default) == default or signature[name].default is ..., (cls_name, name)
        assert ("UnusedKeywordWarning" in cls.__doc__) is not (refuses or cls_name in hands_all_on), cls_name
        assert ("Every other keyword is handed on as it is." in cls.__doc__) is (cls_name in hands_all_on), cls_name
