"""A keyword no stage of a call reads is refused, naming it and the nearest name it takes; a
keyword handed on to other stages is checked against what any of them reads."""
import pytest

from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
from qavo_vodoziv.data_generator.metadata_enrichment_data_generator import MetadataEnrichmentDataGenerator
from qavo_vodoziv.indexer import FulltextDBIndexer
from qavo_vodoziv.loader import PipelineLoader
from qavo_vodoziv.loader.pdf import PDFPlumberLoader, PyMuPDFLoader
from qavo_vodoziv.orx_router.downloader_router import DownloaderRouter
from qavo_vodoziv.orx_router.loader_router import LoaderRouter
from qavo_vodoziv.parser import PipelineParser
from qavo_vodoziv.parser.document import PDFParser
from qavo_vodoziv.parser.table import TableCaptionParser

from test_loader_pdf_pymupdf import tiny_pdf


def paragraphs(count, words=60):
    metadata = {"source": "notes.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00"}
    return [{"text": " ".join(f"word{i}x{j}" for j in range(words)), "structure": "paragraph",
             "metadata": dict(metadata)} for i in range(count)]


def unexpected(callable_name, name, near=None):
    message = f"{callable_name}() got an unexpected keyword argument '{name}'"
    return message + (f". Did you mean '{near}'?" if near else "")


def test_misspelled_keywords_are_refused_with_the_nearest_name(tmp_path):
    pdf = tiny_pdf(tmp_path / "a.pdf")
    db = {"db_engine": "sqlite", "db_config": {"db_path": str(tmp_path / "s.db")}}
    cases = [
        (lambda: PyMuPDFLoader().load(pdf, max_page=1), unexpected("PyMuPDFLoader.load", "max_page", "max_pages")),
        (lambda: StructuredElementChunker().chunk(paragraphs(3), file_id="a", text_chunk_sise=500),
         unexpected("StructuredElementChunker.chunk", "text_chunk_sise", "text_chunk_size")),
        (lambda: StructuredElementChunker().chunk(paragraphs(3), fileid="notes"),
         unexpected("StructuredElementChunker.chunk", "fileid", "file_id")),
        (lambda: PDFParser().parse(paragraphs(1), no_such_option=True), unexpected("PDFParser.parse", "no_such_option")),
        (lambda: FulltextDBIndexer().get_file_chunks("f", batch_sise=3, **db),
         unexpected("FulltextDBIndexer.get_file_chunks", "batch_sise", "batch_size")),
        (lambda: LoaderRouter().route(pdf, original_source="x"), unexpected("LoaderRouter.route", "original_source")),
        (lambda: DownloaderRouter().route("https://example.invalid/", input_typ="html"),
         unexpected("DownloaderRouter.route", "input_typ", "input_type")),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as raised:
            call()
        assert str(raised.value) == message


def test_the_right_spellings_still_take_effect(tmp_path):
    elements = paragraphs(20)
    default = StructuredElementChunker().chunk(elements, file_id="a")
    smaller = StructuredElementChunker().chunk(elements, file_id="a", text_chunk_size=500)
    assert len(smaller) > len(default)
    assert {c["metadata"]["file_id"] for c in smaller} == {"a"}
    pdf = tiny_pdf(tmp_path / "a.pdf")
    with pytest.raises(ValueError, match="max_pages"):  # one page over a limit of none is refused
        PyMuPDFLoader().load(pdf, max_pages=0)
    assert PyMuPDFLoader().load(pdf, original_source="b.pdf", max_pages=1)[0]["metadata"]["source"] == "b.pdf"


def test_a_pipeline_takes_the_keywords_of_any_of_its_stages_and_refuses_the_rest(tmp_path):
    pdf = tiny_pdf(tmp_path / "a.pdf")
    pipeline = PipelineLoader()
    pipeline.add_loader(PyMuPDFLoader())
    pipeline.add_loader(PDFPlumberLoader())
    # "hyperlink_as_markdown" is read by the text loader only, "is_object_inside_box_threshold"
    # by the table loader only: each reaches both.
    loaded = pipeline.load(pdf, hyperlink_as_markdown=False, is_object_inside_box_threshold=0.5, ttl=5)
    assert [e["text"] for e in loaded] == ["Hello", "World"]
    with pytest.raises(TypeError) as raised:
        pipeline.load(pdf, is_object_inside_box_treshold=0.5)
    assert str(raised.value) == unexpected("PipelineLoader.load", "is_object_inside_box_treshold",
                                           "is_object_inside_box_threshold")
    # The names the pipeline passes itself keep their own error.
    with pytest.raises(TypeError, match="multiple values for keyword argument 'loaded_elements'"):
        pipeline.load(pdf, loaded_elements=[])

    parsers = PipelineParser()
    parsers.add_parser(PDFParser())
    parsers.add_parser(TableCaptionParser())
    assert len(parsers.parse(paragraphs(2), header_footer_tolerance=2, max_caption_length=10)) == 2
    with pytest.raises(TypeError) as raised:
        parsers.parse(paragraphs(2), max_caption_lenght=10)
    assert str(raised.value) == unexpected("PipelineParser.parse", "max_caption_lenght", "max_caption_length")


def test_stages_written_in_python_read_what_they_like():
    seen = {}

    class Counting:
        def parse(self, loaded_elements, **kwargs):
            seen.update(kwargs)
            return loaded_elements

    class Tolerant(PDFParser):
        def parse(self, loaded_elements, **kwargs):
            seen["own"] = kwargs.pop("own_setting")
            return super().parse(loaded_elements, **kwargs)

    parsers = PipelineParser()
    parsers.add_parser(PDFParser())
    parsers.add_parser(Counting())
    parsers.parse(paragraphs(1), anything_at_all=1)
    assert seen == {"anything_at_all": 1}
    Tolerant().parse(paragraphs(1), own_setting=2, more=3)
    assert seen["own"] == 2


def test_the_metadata_generator_reads_the_names_it_was_built_with():
    generator = MetadataEnrichmentDataGenerator(["extra"], ["tenant"])
    out = generator.generate(paragraphs(1), extra={"lang": "id"}, tenant="t1")
    assert out[0]["metadata"]["lang"] == "id" and out[0]["metadata"]["tenant"] == "t1"
    with pytest.raises(TypeError) as raised:
        generator.generate(paragraphs(1), tennant="t1")
    assert str(raised.value) == unexpected("MetadataEnrichmentDataGenerator.generate", "tennant", "tenant")


# Stages that hand their keywords to something that may read any name: the host's graph-RAG
# library, the crawler's spiders, the page service's options; the metadata generator, which reads
# the names each object was built with; and the retrying downloader base, whose `download` a
# host's own class writes.
TAKES_ANY_NAME = {"GraphitiGraphRAGIndexer", "LightRAGGraphRAGIndexer", "LlamaIndexGraphRAGIndexer",
                  "HTMLDownloader", "HTMLFirecrawlDownloader", "MetadataEnrichmentDataGenerator",
                  "RetryableDownloader"}


def test_every_stage_class_declares_the_keywords_it_reads():
    """A stage class added without its keywords would take every misspelling: each compiled stage
    class has an entry for its operation, unless it hands its keywords on to something that reads
    any name."""
    import qavo_vodoziv._core as core
    from qavo_vodoziv._core import _contracts
    from qavo_vodoziv._signatures import _classes

    declared = {(cls, op) for cls, op, _, _ in core._keyword_table()}
    operations = {_contracts.BaseLoader: "load", _contracts.BaseParser: "parse", _contracts.BaseChunker: "chunk",
                  _contracts.BaseDataGenerator: "generate", _contracts.BaseDownloader: "download",
                  _contracts.BaseIndexer: "index_chunks"}
    from qavo_vodoziv._core.orx_router.base_orx_router import _CoreORXRouter
    operations[_CoreORXRouter] = "route"
    missing = sorted(f"{cls.__name__}.{op}" for cls in _classes(core) for base, op in operations.items()
                     if issubclass(cls, base) and cls is not base and cls.__name__ not in TAKES_ANY_NAME
                     and (cls.__name__, op) not in declared)
    assert missing == []
