"""Errors raised by a caller's own Python code inside a stage: a request to stop (KeyboardInterrupt,
SystemExit, GeneratorExit) passes every stage unchanged and is never taken for a failed step; an
ordinary error that a stage reports carries its own text, with the original as the cause."""
import logging

import pytest

import qavo_vodoziv.loader.audio as audio_pkg
from qavo_vodoziv.loader.base_loader import BaseLoader
from qavo_vodoziv.loader.html import HTMLFlatLoader, HTMLNestedLoader
from qavo_vodoziv.loader.html.exception.html_load_exception import HtmlLoadException
from qavo_vodoziv.loader.html.utils.removed_components import RemovedComponents
from qavo_vodoziv.loader.pipeline_loader import PipelineLoader
from qavo_vodoziv.platform.qavo_multimodal import AudioTranscript, AudioTranscriptMetadata, TextResult
from qavo_vodoziv.platform.qavo_multimodal.builder import (
    register_audio_to_text_provider,
    unregister_audio_to_text_provider,
)
from qavo_vodoziv.platform.qavo_multimodal.constants import ModalityConverterApproach
from qavo_vodoziv.validator import PipelineValidator
from qavo_vodoziv.validator.base_validator import BaseValidator
from qavo_vodoziv.validator.model import ValidatorInput

from test_loader_pdf_pymupdf import tiny_pdf

PAGE = "<html><body><div><p>x</p></div></body></html>"
STOPS = [KeyboardInterrupt(), SystemExit(3), GeneratorExit()]


@pytest.fixture
def scripted_audio():
    """An audio provider whose converters do what their `mode` says, recording the calls."""
    calls, errors = [], {}

    class Scripted:
        def __init__(self, mode):
            self.mode = mode

        async def convert(self, source):
            calls.append(self.mode)
            if self.mode in errors:
                raise errors[self.mode]
            return TextResult(result="hi", metadata=AudioTranscriptMetadata(
                segments=[AudioTranscript(text="hi", start_time=0.0, end_time=1.0, lang_id="en")]))

    register_audio_to_text_provider("pystop", lambda model, **settings: Scripted(settings["mode"]))

    def configs(*modes):
        """Configurations of converters that answer, or raise the errors given in place of a mode."""
        for m in modes:
            if isinstance(m, BaseException):
                errors[repr(m)] = m
        return [{"approach_type": ModalityConverterApproach.ASR,
                 "kwargs": {"model_id": "pystop/x", "mode": repr(m) if isinstance(m, BaseException) else m}}
                for m in modes]

    yield configs, calls
    unregister_audio_to_text_provider("pystop")


@pytest.mark.parametrize("stop", STOPS, ids=lambda e: type(e).__name__)
def test_a_stop_raised_by_a_converter_ends_the_load_and_no_next_converter_runs(scripted_audio, stop, caplog):
    configs, calls = scripted_audio
    caplog.set_level(logging.DEBUG)
    with pytest.raises(type(stop)) as raised:
        audio_pkg.AudioLoader(converter_configs=configs(stop, "ok")).load("talk.wav")
    assert raised.value is stop
    assert calls == [repr(stop)]
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]
    # An ordinary error is a failed converter: logged, and the next one answers.
    calls.clear()
    out = audio_pkg.AudioLoader(converter_configs=configs(RuntimeError("offline"), "ok")).load("talk.wav")
    assert [e["text"] for e in out] == ["hi"] and len(calls) == 2


class Raising(RemovedComponents):
    def __init__(self, error):
        super().__init__()
        self.error = error

    def get_html_tags(self):
        raise self.error


def causes(error):
    while error is not None:
        yield error
        error = error.__cause__


@pytest.mark.parametrize("loader, text", [
    (HTMLFlatLoader, "Failed to process HTML tag <body>: boom"),
    (HTMLNestedLoader, "Failed to get info from response: Failed to get element content: boom"),
])
def test_a_stage_reports_the_callers_error_in_its_own_words_with_the_original_as_cause(loader, text):
    boom = RuntimeError("boom")
    with pytest.raises(HtmlLoadException) as raised:
        loader().load(PAGE, removed_components=Raising(boom))
    assert str(raised.value) == text
    assert boom in list(causes(raised.value))
    stop = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt) as stopped:
        loader().load(PAGE, removed_components=Raising(stop))
    assert stopped.value is stop


def test_errors_passing_a_stage_unchanged_are_the_callers_own(tmp_path):
    class Broken(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            raise LookupError("no such page")

    pipeline = PipelineLoader()
    pipeline.add_loader(Broken())
    with pytest.raises(LookupError, match="^no such page$"):
        pipeline.load(str(tiny_pdf(tmp_path / "a.pdf")))


def stop_in_pipeline_loader(stop, tmp_path):
    class Stopping(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            raise stop

    pipeline = PipelineLoader()
    pipeline.add_loader(Stopping())
    pipeline.load(str(tiny_pdf(tmp_path / "a.pdf")))


def stop_in_pipeline_loader_cache(stop, tmp_path):
    class Cache:
        async def retrieve(self, key):
            raise stop

        async def store(self, key, value, ttl=None):
            pass

    from qavo_vodoziv.loader.pdf.pymupdf_loader import PyMuPDFLoader

    pipeline = PipelineLoader(cache_data_store=Cache())
    pipeline.add_loader(PyMuPDFLoader())
    pipeline.load(str(tiny_pdf(tmp_path / "a.pdf")))


def stop_in_validator(stop, tmp_path):
    class Stopping(BaseValidator):
        def _validate(self, file_validation_input):
            raise stop

    path = tmp_path / "a.txt"
    path.write_text("x")
    with ValidatorInput.from_path(str(path)) as record:
        PipelineValidator().add_validator(Stopping()).validate(record)


def stop_in_route_assessor(stop, tmp_path):
    from qavo_vodoziv.orx_router.id_regulation import IDRegulationLoaderRouter

    class Assessor:
        def assess(self, source):
            raise stop

    IDRegulationLoaderRouter(assessor=Assessor()).route(str(tiny_pdf(tmp_path / "a.pdf")))


def stop_in_chunk_enricher(stop, tmp_path):
    from qavo_vodoziv.chunker.structured_element.structured_element_chunker import StructuredElementChunker
    from qavo_vodoziv.model import Element

    def enrich(chunk: Element, elements: list[Element]) -> Element:
        raise stop

    elements = [{"text": "Some text.", "structure": "paragraph",
                 "metadata": {"source": "a", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00"}}]
    StructuredElementChunker().chunk(elements, enrich_chunk=enrich)


@pytest.mark.parametrize("stage", [stop_in_pipeline_loader, stop_in_pipeline_loader_cache, stop_in_validator,
                                   stop_in_route_assessor, stop_in_chunk_enricher])
@pytest.mark.parametrize("stop", STOPS, ids=lambda e: type(e).__name__)
def test_a_stop_passes_every_kind_of_callback_unchanged(stage, stop, tmp_path):
    with pytest.raises(type(stop)) as raised:
        stage(stop, tmp_path)
    assert raised.value is stop
