"""Each class's settings as declared once (their defaults, signature, help and stub types), the
settings read back, and the operations whose Python face follows their contracts word for word:
keywords named in their signatures, misspelt keywords refused with the nearest name, the element
metadata record's signature and errors, the stages' warnings, the regulation helpers reachable
from Python."""
import importlib
import inspect
import types
import warnings
from pathlib import Path

import pytest

import qavo_vodoziv._core as core
from qavo_vodoziv import UnusedKeywordWarning


def _compiled():
    """(owner, name, function) of every function the compiled module defines, and its classes."""
    functions, classes, seen, pending = [], [], {id(core)}, [core]
    while pending:
        mod = pending.pop()
        for name, value in list(vars(mod).items()):
            if isinstance(value, types.ModuleType):
                if value.__name__.startswith(core.__name__ + ".") and id(value) not in seen:
                    seen.add(id(value))
                    pending.append(value)
            elif isinstance(value, type):
                if value not in classes:
                    classes.append(value)
            elif type(value).__name__ == "builtin_function_or_method":
                functions.append((mod, name, value))
    for cls in classes:
        for name, value in vars(cls).items():
            value = value.__func__ if isinstance(value, (staticmethod, classmethod)) else value
            if type(value).__name__ in ("builtin_function_or_method", "instancemethod"):
                functions.append((cls, name, getattr(cls, name) if type(value).__name__ == "instancemethod" else value))
    return functions, classes


def test_every_compiled_function_and_class_shows_its_signature_and_typed_line():
    """Nothing the module defines is left without the signature inspect reads and the typed line
    help() and the stubs read (a definition that went round the declarations would be)."""
    functions, classes = _compiled()
    assert len(functions) > 900 and len(classes) > 150
    for owner, name, function in functions:
        where = f"{getattr(owner, '__name__', owner)}.{name}"
        assert function.__text_signature__, where
        inspect.signature(function)
        first = (function.__doc__ or "").split("\n", 1)[0]
        assert first.startswith(name + "(") and ") -> " in first, (where, first)
    for cls in classes:
        if not issubclass(cls, BaseException):
            inspect.signature(cls)


def test_a_setting_shows_its_declared_type_default_and_help_everywhere():
    from qavo_vodoziv.validator.page_count_validator import PageCountValidator

    assert str(inspect.signature(PageCountValidator)) == "(max_pages=100, stop_on_failure=False, applicable_extensions=None)"
    assert PageCountValidator.__init__.__doc__.startswith(
        "__init__(self, max_pages: int = 100, stop_on_failure: bool = False, "
        "applicable_extensions: Optional[Sequence[str]] = None) -> None")
    assert ("Settings (constructor keywords, with their defaults): max_pages=100 (pages a document may have), "
            "stop_on_failure=False") in PageCountValidator.__doc__
    stub = Path(core.__file__).parent / "_core" / "validator" / "page_count_validator" / "__init__.pyi"
    assert ("def __init__(self, max_pages: int = 100, stop_on_failure: bool = False, "
            "applicable_extensions: Optional[Sequence[str]] = None) -> None: ...") in stub.read_text()
    # The default given when the setting is left out is the one shown.
    assert (PageCountValidator().max_pages, PageCountValidator().stop_on_failure) == (100, False)


def test_a_store_reads_its_settings_back_and_names_its_class_whole(tmp_path):
    from qavo_vodoziv.indexer.stores import SQLiteDataStore

    store = SQLiteDataStore(db_path=tmp_path / "s.db", timeout=5.0)
    assert (store.db_path, store.index_name, store.timeout, store.read_only) == (tmp_path / "s.db", "chunks", 5.0, False)
    with pytest.raises(AttributeError) as raised:
        store.dbpath
    assert str(raised.value) == "'SQLiteDataStore' object has no attribute 'dbpath'"


def test_element_metadata_names_its_fields_and_counts_every_error():
    from qavo_vodoziv.model.element_metadata import ElementMetadata

    assert str(inspect.signature(ElementMetadata)) == "(*, source, source_type, loaded_datetime, **kwargs)"
    with pytest.raises(ValueError) as raised:
        ElementMetadata()
    assert str(raised.value) == ("3 validation errors for ElementMetadata\nsource\n  Field required\n"
                                 "source_type\n  Field required\nloaded_datetime\n  Field required")
    with pytest.raises(ValueError) as raised:
        ElementMetadata(source=1, source_type="pdf", page_number=3)
    assert str(raised.value) == ("2 validation errors for ElementMetadata\nsource\n  Input should be a valid string\n"
                                 "loaded_datetime\n  Field required")
    assert raised.value.__notes__ == ["the metadata of an element needs 'source', 'source_type' and 'loaded_datetime', "
                                      "each a text, as every loader writes them: it lacks 'loaded_datetime', and "
                                      "'source' is not text"]
    assert ElementMetadata(source="a", source_type="pdf", loaded_datetime="t", page_number=3).page_number == 3


def test_a_stage_names_the_element_of_its_list_that_is_no_element():
    from qavo_vodoziv._errors import ValidationError
    from qavo_vodoziv.chunker.structured_element import StructuredElementChunker

    good = {"text": "a", "structure": "paragraph", "metadata": {"source": "a", "source_type": "txt",
                                                                "loaded_datetime": "2024-01-01 00:00:00"}}
    with pytest.raises(ValidationError) as raised:
        StructuredElementChunker().chunk([good, {"text": "b", "metadata": {"source": "notes.txt"}}])
    assert str(raised.value).startswith("2 validation errors for ElementMetadata\nsource_type\n  Field required")
    assert raised.value.__notes__ == [
        "element 1 of the list (counted from 0): the metadata of an element needs 'source', 'source_type' and "
        "'loaded_datetime', each a text, as every loader writes them: it lacks 'source_type' and 'loaded_datetime'"]
    with pytest.raises(KeyError) as raised:
        StructuredElementChunker().chunk([good, good, {"metadata": good["metadata"]}])
    assert raised.value.__notes__[0].startswith("element 2 of the list (counted from 0): an element map holds 'text'")


@pytest.mark.parametrize("path, operation, keyword, default", [
    ("qavo_vodoziv.loader.pipeline_loader.PipelineLoader", "load", "ttl", None),
    ("qavo_vodoziv.downloader.html.html_downloader.HTMLDownloader", "download", "include_markdown", False),
    ("qavo_vodoziv.downloader.html.html_downloader.HTMLDownloader", "download", "spider_type", None),
    ("qavo_vodoziv.downloader.html.html_downloader.HTMLDownloader", "download_from_multiple_urls", "include_markdown",
     False),
    ("qavo_vodoziv.downloader.html.firecrawl_downloader.HTMLFirecrawlDownloader", "download", "formats", ["html"]),
])
def test_keywords_an_operation_reads_are_named_in_its_signature(path, operation, keyword, default):
    module, name = path.rsplit(".", 1)
    function = getattr(getattr(importlib.import_module(module), name), operation)
    params = inspect.signature(function).parameters
    assert params[keyword].kind is inspect.Parameter.KEYWORD_ONLY and params[keyword].default == default
    # The operation still hands every other keyword on.
    assert any(p.kind is inspect.Parameter.VAR_KEYWORD for p in params.values())
    assert f"{keyword}: " in function.__doc__.split("\n", 1)[0]


def test_the_pipeline_loader_takes_ttl_and_any_other_keyword_without_a_word(tmp_path):
    from qavo_vodoziv.loader import PipelineLoader
    from qavo_vodoziv.loader.txt import TXTLoader

    (tmp_path / "a.txt").write_text("hello")
    pipeline = PipelineLoader()
    pipeline.add_loader(TXTLoader())
    with warnings.catch_warnings():
        warnings.simplefilter("error", UnusedKeywordWarning)
        assert pipeline.load(str(tmp_path / "a.txt"), ttl=60)[0]["text"] == "hello"


@pytest.mark.parametrize("module, name, keyword, message", [
    ("qavo_vodoziv.loader.exception.unsupported_file_extension_error", "UnsupportedFileExtensionError", "extx",
     "UnsupportedFileExtensionError.__init__() got an unexpected keyword argument 'extx'. Did you mean 'ext'?"),
    ("qavo_vodoziv.loader.exception.video_conversion_error", "VideoConversionError", "video_pat",
     "VideoConversionError.__init__() got an unexpected keyword argument 'video_pat'. Did you mean 'video_path'?"),
    ("qavo_vodoziv.orx_router.id_regulation.id_regulation_route_assessor", "RouteAssessorConfig", "max_article_ste",
     "RouteAssessorConfig.__init__() got an unexpected keyword argument 'max_article_ste'. "
     "Did you mean 'max_article_step'?"),
    ("qavo_vodoziv.downloader.html.exception.item_scrape_failed_exception", "ItemScrapeFailedException", "messag",
     "ItemScrapeFailedException.__init__() got an unexpected keyword argument 'messag'. Did you mean 'message'?"),
    ("qavo_vodoziv.downloader.html.exception.zyte_api_key_not_provided_exception", "ZyteApiKeyNotProvidedException",
     "messag",
     "ZyteApiKeyNotProvidedException.__init__() got an unexpected keyword argument 'messag'. Did you mean 'message'?"),
    # The records and errors written as dataclasses and exception classes.
    *[(module, name, keyword, f"{name}.__init__() got an unexpected keyword argument '{keyword}'. "
                              f"Did you mean '{meant}'?") for module, name, keyword, meant in [
        ("qavo_vodoziv.parser.id_regulation.states", "HierarchyContext", "chapter_numbr", "chapter_number"),
        ("qavo_vodoziv.parser.id_regulation.states", "AmendmentState", "in_article_1", "in_article_i"),
        ("qavo_vodoziv.parser.id_regulation.states", "ExplanationState", "reached_explanatio", "reached_explanation"),
        ("qavo_vodoziv.parser.id_regulation.states", "PointState", "seen_titl", "seen_title"),
        ("qavo_vodoziv.parser.id_regulation.states", "DecisionState", "seen_declaratio", "seen_declaration"),
        ("qavo_vodoziv.parser.id_regulation.states", "InstructionState", "seen_declaratio", "seen_declaration"),
        ("qavo_vodoziv.parser.id_regulation.states", "AnnexState", "reache", "reached"),
        ("qavo_vodoziv.chunker.id_regulation.models", "ClauseData", "clause_numbe", "clause_number"),
        ("qavo_vodoziv.chunker.id_regulation.models", "CitationData", "citation_typ", "citation_type"),
        ("qavo_vodoziv.chunker.id_regulation.models", "ChunkArticleMetadata", "chapter_numbe", "chapter_number"),
        ("qavo_vodoziv.chunker.id_regulation.models", "RegulationChunk", "tex", "text"),
        ("qavo_vodoziv.chunker.id_regulation.grouper.utils", "ArticleGroup", "article_numbe", "article_number"),
        ("qavo_vodoziv.orx_router.id_regulation.route_decision", "RouteDecision", "rout", "route"),
        ("qavo_vodoziv.orx_router.id_regulation.id_regulation_route_assessor", "RouteAssessment", "decisio", "decision"),
        ("qavo_vodoziv.parser.id_regulation.models", "RAZovivadidaVadaduMetadata", "titl", "title"),
        ("qavo_vodoziv.converter.exceptions", "ConversionError", "messag", "message"),
        ("qavo_vodoziv.virus_scanner.exceptions", "MaliciousSourceError", "messag", "message"),
        ("qavo_vodoziv.downloader.exception.google_drive_download_error", "GoogleDriveDownloadError", "file_i", "file_id"),
        ("qavo_vodoziv.loader.html.exception.html_load_exception", "HtmlLoadException", "messag", "message"),
    ]],
])
def test_a_misspelt_keyword_of_a_python_constructor_is_told_with_the_nearest_name(module, name, keyword, message):
    cls = getattr(importlib.import_module(module), name)
    with pytest.raises(TypeError) as raised:
        cls(**{keyword: 1})
    assert str(raised.value) == message
    with pytest.raises(TypeError, match="'zzzz'$"):  # no name near enough: Python's plain words
        cls(zzzz=1)
    parameters = [p for p in inspect.signature(cls).parameters]
    assert keyword not in parameters and len(parameters) >= 1


def test_the_python_constructors_still_take_their_own_keywords():
    from qavo_vodoziv.downloader.html.exception import ItemScrapeFailedException
    from qavo_vodoziv.loader.exception import UnsupportedFileExtensionError
    from qavo_vodoziv.orx_router.id_regulation.id_regulation_route_assessor import RouteAssessorConfig

    assert str(UnsupportedFileExtensionError(ext="docx", loader_name="PDF Miner Loader")) == (
        "File extension 'docx' is not supported for 'PDF Miner Loader'")
    assert ItemScrapeFailedException().message == "Item failed to be scraped."
    assert RouteAssessorConfig(max_article_step=2).max_article_step == 2


def test_the_video_caption_granularity_parser_warns_of_a_keyword_it_does_not_read():
    from qavo_vodoziv.parser.video.video_caption_granularity_parser import VideoCaptionGranularityParser, VideoLevel

    parser = VideoCaptionGranularityParser(video_levels=["segment", "video"])
    assert parser.video_levels == (VideoLevel.VIDEO, VideoLevel.SEGMENT)
    with pytest.warns(UnusedKeywordWarning) as told:
        assert parser.parse([], video_levle=["video"]) == []
    assert str(told[0].message) == ("VideoCaptionGranularityParser.parse() got a keyword argument 'video_levle' that "
                                    "it does not read. Did you mean 'video_levels'?")
    with warnings.catch_warnings():
        warnings.simplefilter("error", UnusedKeywordWarning)
        parser.parse([], video_levels=["video"])


def test_the_flat_html_loader_counts_the_title_among_the_elements_it_may_answer(tmp_path):
    from qavo_vodoziv.loader.html.flat import HTMLFlatLoader

    page = tmp_path / "p.html"
    page.write_text("<html><head><title>T</title></head><body><p>a</p><p>b</p><p>c</p></body></html>")
    elements = HTMLFlatLoader().load(str(page), max_elements=4)
    assert [e["text"] for e in elements] == ["T", "a", "b", "c"]
    with pytest.raises(Exception) as raised:
        HTMLFlatLoader().load(str(page), max_elements=3)
    assert "the page yields 4 elements (limit max_elements=3;" in str(raised.value)


def test_the_documented_regulation_helpers_are_reachable_from_python():
    import re

    from qavo_vodoziv.parser.id_regulation import parser_utils as pu
    from qavo_vodoziv.utils.id_regulation_constants import AmendmentGroupLevel, AmendmentOperation, RegulationStructure

    for name in ("has_structure", "match_amendment_group_header", "resolve_amendment_operation",
                 "match_explanation_article", "find_longest_marker_run", "match_annex_heading"):
        assert name in pu.__all__
    tagged = [{"text": "Pasal 1", "structure": "paragraph", "metadata": {"regulation_structure": "article_header"}}]
    assert pu.has_structure(tagged, RegulationStructure.ARTICLE_HEADER)
    assert not pu.has_structure(tagged, "decision_clause_header")
    with pytest.raises(ValueError, match="'bogus' is not a valid RegulationStructure"):
        pu.has_structure(tagged, "bogus")
    assert pu.match_amendment_group_header("BAB IV KETENTUAN PIDANA") == (AmendmentGroupLevel.CHAPTER, "4",
                                                                         "KETENTUAN PIDANA")
    assert pu.match_amendment_group_header("Bagian Kesatu") == (AmendmentGroupLevel.PART, "1", None)
    assert pu.match_amendment_group_header("Pasal 5") is None
    assert pu.resolve_amendment_operation("Ketentuan Pasal 5 diubah sehingga berbunyi") is AmendmentOperation.UPDATE
    assert pu.resolve_amendment_operation("Ketentuan ayat (2) Pasal 7 dihapus.") is AmendmentOperation.UPDATE
    assert pu.resolve_amendment_operation("Di antara Pasal 6 dan Pasal 7 disisipkan 1 (satu) pasal") is (
        AmendmentOperation.INSERT)
    directive = "Pasal 7 diubah dan dihapus"  # only the verb the caller found counts
    assert pu.resolve_amendment_operation(directive, re.search(r"(dihapus)", directive)) is AmendmentOperation.DELETE
    assert pu.resolve_amendment_operation("Tidak ada perubahan") is None
    assert (pu.match_explanation_article("Pasal 5A"), pu.match_explanation_article("Cukup jelas.")) == ("5A", None)
    texts = ["Menimbang", "1. a", "2. b", "3. c", "Ditetapkan"]
    assert pu.find_longest_marker_run(texts, pu.read_point_marker) == 1
    assert pu.find_longest_marker_run(texts, lambda text: pu.read_point_marker(text)) == 1
    assert pu.find_longest_marker_run(["a"], pu.read_point_marker) is None
    heading = pu.match_annex_heading("- 2 - LAMPIRAN II")
    assert (heading.group(0), heading.group("number")) == ("LAMPIRAN II", "II")
    assert pu.match_annex_heading("Lampiran ini merupakan bagian") is None
    assert pu.match_annex_heading("LAMPIRAN DAFTAR NAMA") is None
    assert pu.match_annex_heading("LAMPIRAN DAFTAR NAMA", allow_loose=True).group(0) == "LAMPIRAN"
