"""Python contract of the PDF loaders on remote document-analysis services."""

import asyncio
import contextlib
import inspect
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import qavo_vodoziv.loader.pdf as pdf_package
from qavo_vodoziv.loader.base_loader import BaseLoader
from qavo_vodoziv.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError
from qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader import (
    DEFAULT_EXTRACTION_LEVEL,
    AzureAIDocumentIntelligenceLoader,
    ExtractionLevel,
)
from qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader import AzureAIDocumentIntelligenceRawLoader
from qavo_vodoziv.loader.pdf.vyrex_vision_ocr_layout_loader import VYREXVisionOCRLayoutLoader
from qavo_vodoziv.loader.pdf.vyrex_vision_ocr_loader import VYREXVisionOCRLoader
from qavo_vodoziv.loader.pdf.vyrex_vision_ocr_raw_loader import RAW_LOADER_KEYS, VYREXVisionOCRRawLoader

FIXTURE = os.path.join(
    os.environ.get("QAVO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
    "tests", "fixtures", "pdf_cloud", "pp_46_2009_scanned_azure_answer.json",
)


def recorded():
    with open(FIXTURE, encoding="utf-8") as f:
        answer = json.load(f)
    answer.pop("figures")
    return answer


def test_package_exports_all_thirteen_pdf_loaders():
    assert pdf_package.__all__[:5] == [
        "AzureAIDocumentIntelligenceLoader",
        "AzureAIDocumentIntelligenceRawLoader",
        "VYREXVisionOCRLayoutLoader",
        "VYREXVisionOCRLoader",
        "VYREXVisionOCRRawLoader",
    ]
    assert len(pdf_package.__all__) == 13
    for name in pdf_package.__all__:
        assert isinstance(getattr(pdf_package, name), type)
    assert RAW_LOADER_KEYS == {"username", "password", "api_key", "endpoint", "timeout"}
    assert DEFAULT_EXTRACTION_LEVEL == "paragraph"


def test_azure_loader_converts_a_recorded_answer(tmp_path):
    loader = AzureAIDocumentIntelligenceLoader()
    assert isinstance(loader, BaseLoader)
    out = loader.load(str(tmp_path / "pp.pdf"), raw_output=recorded(), original_source="PP 46 2009.pdf")
    assert out[1]["text"] == "PERATURAN PEMERINTAH REPUBLIK INDONESIA"
    meta = out[1]["metadata"]
    assert list(meta)[:3] == ["source", "source_type", "loaded_datetime"]
    assert meta["source"] == "PP 46 2009.pdf"
    assert meta["role"] == "title" and meta["paragraph_index"] == 1
    assert len(meta["word_confidences"]) == 4
    lines = loader.load(str(tmp_path / "pp.PDF"), raw_output=recorded(), extraction_level=ExtractionLevel.LINE)
    assert lines == []  # the recorded answer keeps paragraphs only
    with pytest.raises(ValueError):
        loader.load(str(tmp_path / "pp.pdf"), raw_output=recorded(), extraction_level="LINE")
    with pytest.raises(UnsupportedFileExtensionError):
        loader.load(str(tmp_path / "pp.txt"), raw_output=recorded())
    with pytest.raises(ValueError, match="both be provided or both be omitted at init"):
        AzureAIDocumentIntelligenceLoader(endpoint="http://x")
    assert AzureAIDocumentIntelligenceRawLoader._build_cache_key_prefix("prebuilt-layout", []) == (
        '{"features":[],"model_id":"prebuilt-layout"}'
    )


class _Service(BaseHTTPRequestHandler):
    answer = None
    posts = 0
    paths = []

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        type(self).posts += 1
        type(self).paths.append(self.path)
        host = "http://%s:%d" % self.server.server_address
        self._send(202, headers=[("Operation-Location", host + "/op"), ("Retry-After", "0")])

    def do_GET(self):
        body = json.dumps({"status": "succeeded", "analyzeResult": type(self).answer}).encode()
        self._send(200, body)


class AsyncDictCache:
    entries = {}

    def __init__(self, **kwargs):
        self.kwargs = kwargs

    async def retrieve(self, key):
        return self.entries.get(key)

    async def store(self, key, value, ttl=None):
        self.entries[key] = value


@contextlib.contextmanager
def serving(handler, tmp_path):
    """(the loopback service's endpoint, a PDF to send it) while `handler` answers the service's calls."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    path = tmp_path / "scan.pdf"
    path.write_bytes(b"%PDF-1.4 not really a page")
    try:
        yield "http://127.0.0.1:%d" % server.server_address[1], path
    finally:
        server.shutdown()
        server.server_close()


@pytest.fixture
def azure(tmp_path):
    """(the loopback service's endpoint, a PDF to send it); the service answers a recording."""
    _Service.answer = recorded()
    _Service.posts = 0
    _Service.paths = []
    AsyncDictCache.entries = {}
    with serving(_Service, tmp_path) as served:
        yield served


class _Throttling(BaseHTTPRequestHandler):
    """A service that answers every analyze request 429."""

    posts = 0

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        type(self).posts += 1
        body = b'{"error": {"code": "429", "message": "Rate limit exceeded."}}'
        self.send_response(429)
        self.send_header("Retry-After", "1")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def test_the_azure_raw_loader_adds_no_retry_and_no_message_of_its_own(tmp_path, caplog):
    _Throttling.posts = 0
    with serving(_Throttling, tmp_path) as (endpoint, path):
        loader = AzureAIDocumentIntelligenceRawLoader(endpoint, "key")
        with caplog.at_level("WARNING"), pytest.raises(Exception) as raised:
            loader.load(str(path))
        assert _Throttling.posts == 1 and "(HTTP 429): (429) Rate limit exceeded." in str(raised.value)
        assert [r for r in caplog.records if r.levelname == "WARNING"] == []
        # A model id given as None is used as None: the cache key holds it, and the client cannot
        # name an operation with it.
        assert json.loads(AzureAIDocumentIntelligenceRawLoader._build_cache_key_prefix(None, [])) == {
            "features": [], "model_id": None}
        with pytest.raises(ValueError) as raised:
            loader.load(str(path), model_id=None)
        assert str(raised.value) == "No value for given attribute" and _Throttling.posts == 1


def test_azure_loader_through_a_loopback_service_with_a_python_cache_class(azure, tmp_path):
    endpoint, path = azure
    loader = AzureAIDocumentIntelligenceLoader(endpoint, "key", raw_cache_class=AsyncDictCache)
    first = loader.load(str(path), raw_cache_kwargs={"name": "raw"})
    copy = tmp_path / "copy.pdf"
    copy.write_bytes(path.read_bytes())
    second = loader.load(str(copy))
    assert _Service.posts == 1
    assert [e["text"] for e in first] == [e["text"] for e in second]
    assert len(AsyncDictCache.entries) == 1


def test_azure_loader_takes_its_own_model_when_a_call_names_none(azure):
    """The signature shows model_id=None: leaving it out and giving None both take the loader's
    default_model_id, while a model given names the call's model."""
    endpoint, path = azure
    loader = AzureAIDocumentIntelligenceLoader(endpoint, "key", model_id="my-layout")
    assert inspect.signature(AzureAIDocumentIntelligenceLoader.load).parameters["model_id"].default is None
    loader.load(str(path))
    loader.load(str(path), model_id=None)
    loader.load(str(path), model_id="prebuilt-read")
    models = [p.split("/documentModels/", 1)[1].split(":", 1)[0] for p in _Service.paths]
    assert models == ["my-layout", "my-layout", "prebuilt-read"]


def test_azure_loader_cache_works_for_a_host_whose_event_loop_runs(azure):
    endpoint, path = azure
    loader = AzureAIDocumentIntelligenceLoader(endpoint, "key", raw_cache_class=AsyncDictCache)

    async def host():
        return loader.load(str(path)), loader.load(str(path))

    first, second = asyncio.run(host())

    def without_load_time(elements):
        # Each load stamps its own time: the two may fall either side of a second.
        return [{**e, "metadata": {k: v for k, v in e["metadata"].items() if k != "loaded_datetime"}} for e in elements]

    assert _Service.posts == 1 and len(AsyncDictCache.entries) == 1
    assert without_load_time(first) == without_load_time(second)


def test_vyrex_loaders_convert_recorded_answers(tmp_path):
    with pytest.raises(ValueError, match="at init"):
        VYREXVisionOCRRawLoader(username="u")
    raw = VYREXVisionOCRRawLoader()
    assert raw.default_timeout == 900
    ocr = VYREXVisionOCRLoader(raw)
    answer = {"read": {"all_texts": [{"value": "Pasal 1", "page_index": 0, "polygon": [[10.5, 20.5], [30.5, 41.5]]}]}}
    out = ocr.load(str(tmp_path / "a.pdf"), raw_output=answer)
    assert out[0]["metadata"]["coordinates"] == [10, 30, 42, 20]
    assert out[0]["metadata"]["text_index"] == 0
    layout = VYREXVisionOCRLayoutLoader(raw)
    # A per-call cache of the raw loader may be a Python object; a stored answer is returned.
    pdf_path = tmp_path / "cached.pdf"
    pdf_path.write_bytes(b"%PDF-1.4")
    cache = AsyncDictCache()
    stored = {"status": "SUCCESS", "read": {"elements": []}}
    raw_with_credentials = VYREXVisionOCRRawLoader("u", "p", "k", endpoint="http://127.0.0.1:9/ocr/v1/general-document-layout")
    from qavo_vodoziv._core.platform.qavo_datastore.cache import generate_cache_key

    prefix = VYREXVisionOCRRawLoader._build_cache_key_prefix(raw_with_credentials.default_endpoint)
    AsyncDictCache.entries[generate_cache_key(str(pdf_path), prefix)] = stored
    assert raw_with_credentials.load(str(pdf_path), cache=cache) == stored

    with pytest.raises(ValueError, match=r"got keys \[\]"):
        layout.load(str(tmp_path / "a.pdf"), raw_output={"read": None, "x": 1})


def test_azure_loader_waits_and_reads_the_time_through_the_pacing_it_is_given(azure):
    from qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_raw_loader import Pacing

    endpoint, path = azure
    waits = []
    sleep, now = waits.append, lambda: 100.0
    loader = AzureAIDocumentIntelligenceLoader(endpoint, "key", raw_cache_class=AsyncDictCache)
    assert loader.pacing.sleeper is None and loader.pacing.clock is None  # the system's own
    loader.pacing = Pacing(sleeper=sleep, clock=now)
    assert loader.pacing.sleeper is sleep and loader.pacing.clock is now
    assert loader._raw_cache_class is AsyncDictCache
    assert loader.load(str(path)) and waits == [0.0]  # the service's Retry-After before the one poll

    cache = AsyncDictCache()
    cache.entries = {}  # a cache of its own: the raw loader asks the service again
    raw = AzureAIDocumentIntelligenceRawLoader(endpoint, "key", cache=cache)
    raw.pacing.sleeper = sleep
    assert raw.cache is cache and raw.pacing.sleeper is sleep
    assert raw.load(str(path))["pages"] and waits == [0.0, 0.0]
