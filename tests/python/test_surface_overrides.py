"""Steps that a Python subclass overrides are the ones the stage calls, one test per kind of step;
`super()` reaches the built-in step."""
import http.server
import logging

import pytest

from loopback import serve
from prerequisites import corpus_file


class _Flaky(http.server.BaseHTTPRequestHandler):
    """Answers 503 twice, then the file."""
    calls = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        _Flaky.calls += 1
        ok = _Flaky.calls > 2
        self.send_response(200 if ok else 503)
        body = b"%PDF-1.4 file" if ok else b"busy"
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Type", "application/pdf")
        self.end_headers()
        self.wfile.write(body)


def test_the_downloaders_retry_decision_is_the_subclass_own(tmp_path, caplog):
    from qavo_vodoziv.downloader import DirectFileURLDownloader
    from qavo_vodoziv.downloader.http_error import HTTPError

    seen = []

    class Never(DirectFileURLDownloader):
        def _should_retry(self, exc):
            seen.append((type(exc), exc.response.status_code, super()._should_retry(exc)))
            return False

    settings = {"base_delay": 0, "jitter": False}
    with serve(_Flaky) as base:
        _Flaky.calls = 0
        with pytest.raises(HTTPError):
            Never(retry_config=settings, allow_private_addresses=True).download(base + "/a.pdf", str(tmp_path))
        assert seen == [(HTTPError, 503, True)] and _Flaky.calls == 1
        # The built-in decision retries the 503s, and says what failed.
        _Flaky.calls = 0
        caplog.set_level(logging.WARNING)
        (path,) = DirectFileURLDownloader(retry_config=settings, allow_private_addresses=True).download(
            base + "/a.pdf", str(tmp_path))
        assert open(path, "rb").read() == b"%PDF-1.4 file"
        warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
        assert len(warnings) == 2 and warnings[0].startswith("Request failed on attempt 1/4. Retrying in 0.00s. Error: 503")


PAGE = "<html><body><p>Hello</p></body></html>"


@pytest.mark.parametrize("module, name, step", [
    ("qavo_vodoziv.loader.html.flat.html_flat_loader", "HTMLFlatLoader", "_load_from_html_string"),
    ("qavo_vodoziv.loader.html.nested.html_nested_loader", "HTMLNestedLoader", "_load_from_html_string_to_nested"),
    ("qavo_vodoziv.loader.html.html_base_loader", "HTMLBaseLoader", "_load_from_html_string"),
])
def test_html_loaders_read_and_load_through_their_overrides(module, name, step, tmp_path):
    import importlib

    cls = getattr(importlib.import_module(module), name)
    seen = []

    def read_source(self, source):
        seen.append(("read", source))
        return PAGE, "https://example.org/page", None

    def load_from_string(self, url, html_content, removed_components=None, element_metadata=None):
        seen.append(("load", url))
        if name == "HTMLBaseLoader":
            return super(Sub, self)._load_from_html_string(url, html_content, removed_components, element_metadata)
        out = getattr(super(Sub, self), step)(url, html_content, removed_components, element_metadata)
        return out + [{"text": "tail", "structure": "uncategorized", "metadata": out[0]["metadata"]}]

    Sub = type("Sub", (cls,), {"_read_source": read_source, step: load_from_string})
    loader = Sub(lambda url, text, removed, md: [{"text": url, "structure": "x", "metadata": {}}]) \
        if name == "HTMLBaseLoader" else Sub()
    out = loader.load("anything")
    assert seen == [("read", "anything"), ("load", "https://example.org/page")]
    assert out[-1]["text"] == ("https://example.org/page" if name == "HTMLBaseLoader" else "tail")
    assert loader.URL_INDEX == 0 and loader.CONTENT_INDEX == 1


def test_the_pptx_picture_step_is_the_subclass_own():
    from qavo_vodoziv.loader.pptx.python_pptx_loader import PythonPPTXLoader

    deck = corpus_file("office", "poi_60810.pptx")
    pictures = []

    class Tagged(PythonPPTXLoader):
        def _extract_image_element(self, image, image_metadata):
            pictures.append(image.image.blob[:4])
            elements = super()._extract_image_element(image, image_metadata)
            for e in elements:
                e.metadata.tagged = image_metadata.slide_number
            return elements

    plain = PythonPPTXLoader().load(deck)
    tagged = Tagged().load(deck)
    images = [e for e in tagged if e["structure"] == "image"]
    assert len(images) == len([e for e in plain if e["structure"] == "image"]) == len(pictures) > 0
    assert all(e["metadata"]["tagged"] == e["metadata"]["slide_number"] for e in images)
    assert all(sig[:2] in (b"\x89P", b"\xff\xd8", b"GI") or sig[:4] == b"\xd7\xcd\xc6\x9a" for sig in pictures)


def test_graph_store_contracts_are_subclassable():
    from qavo_vodoziv.indexer.graph.regulation.chunk_deletion.base_chunk_subgraph_deleter import BaseChunkSubgraphDeleter
    from qavo_vodoziv.indexer.graph.regulation.chunk_retrieval.base_chunk_reader import BaseChunkReader
    from qavo_vodoziv.indexer.graph.regulation.chunk_write.base_chunk_subgraph_writer import BaseChunkSubgraphWriter

    class Writer(BaseChunkSubgraphWriter):
        requires_id_namespacing = True

        def upsert_subgraph(self, nodes, edges, skip_log_level=30):
            return len(nodes), len(edges)

        def patch_chunk_payload(self, chunk_id, index_name, element_json, order):
            return super().patch_chunk_payload(chunk_id, index_name, element_json, order)

    class Deleter(BaseChunkSubgraphDeleter):
        def delete_chunk_subgraph(self, chunk_id, index_name):
            return 1, 2, 3

        def delete_chunks_subgraph(self, chunk_ids, index_name):
            return super().delete_chunks_subgraph(chunk_ids, index_name)

        def delete_file_subgraph(self, file_id, index_name):
            return super().delete_file_subgraph(file_id, index_name)

        def check_chunk_exists(self, chunk_id, index_name):
            return super().check_chunk_exists(chunk_id, index_name)

    class Reader(BaseChunkReader):
        def get_chunk(self, chunk_id, index_name):
            return {"text": chunk_id, "structure": "x", "metadata": {}}

        def get_file_chunks(self, file_id, index_name, page, size):
            return super().get_file_chunks(file_id, index_name, page, size)

    writer, deleter, reader = Writer(), Deleter(), Reader()
    assert writer.upsert_subgraph([], []) == (0, 0) and writer.requires_id_namespacing is True
    assert deleter.delete_chunk_subgraph("c", "i") == (1, 2, 3)
    assert reader.get_chunk("c1", "i")["text"] == "c1"
    # The base's own operations, reached through super(), say what a strategy must do.
    with pytest.raises(NotImplementedError, match="get_file_chunks must be implemented"):
        reader.get_file_chunks("f", "i", 0, 20)
    with pytest.raises(NotImplementedError):
        deleter.check_chunk_exists("c", "i")
    with pytest.raises(NotImplementedError):
        writer.patch_chunk_payload("c", "i", "{}", 1)


def test_graphiti_writes_through_the_subclass_steps():
    from qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
    from test_indexer_graph_rag import GraphitiStore, chunk

    calls = []

    class Audited(GraphitiGraphRAGIndexer):
        def index_file_chunks(self, elements, file_id, **kwargs):
            calls.append(("file", file_id, len(elements)))
            return super().index_file_chunks(elements, file_id, **kwargs)

        def _create_chunks(self, elements, file_id):
            chunks = super()._create_chunks(elements, file_id)
            for c in chunks:
                c.content = c.content.upper()
            return chunks

    store = GraphitiStore()
    indexer = Audited(graph_store=store)
    assert indexer.index([chunk("c1")], document_id="d1")["success"]
    assert indexer.index_chunks([chunk("c2", "f2"), chunk("c3", "f3")])["total"] == 2
    assert calls == [("file", "d1", 1), ("file", "f2", 1), ("file", "f3", 1)]
    assert [c for call in store.calls for (_, c, _) in call[1]] == ["SOME TEXT"] * 3


def test_the_cloud_loaders_build_their_elements_through_the_subclass_steps(tmp_path):
    from qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader import AzureAIDocumentIntelligenceLoader
    from qavo_vodoziv.loader.pdf.vyrex_vision_ocr_loader import VYREXVisionOCRLoader
    from qavo_vodoziv.loader.pdf.vyrex_vision_ocr_raw_loader import VYREXVisionOCRRawLoader
    from test_loader_pdf_cloud import recorded

    class Paragraphs(AzureAIDocumentIntelligenceLoader):
        def _extract_paragraphs(self, raw_output, element_metadata, scored_word_spans):
            assert isinstance(raw_output["paragraphs"], list) and isinstance(scored_word_spans[0], tuple)
            return super()._extract_paragraphs(raw_output, element_metadata, scored_word_spans)[:1]

    azure = Paragraphs()
    azure.poll_timeout, azure.max_retries = 5.0, 0
    texts = [e for e in azure.load(str(tmp_path / "pp.pdf"), raw_output=recorded()) if e["structure"] != "table"]
    assert len(texts) == 1 and (azure.poll_timeout, azure.max_retries) == (5.0, 0)

    class Upper(VYREXVisionOCRLoader):
        def _extract_text(self, raw_output, element_metadata):
            elements = super()._extract_text(raw_output, element_metadata)
            for e in elements:
                e.text = e.text.upper()
            return elements

    answer = {"read": {"all_texts": [{"value": "Pasal 1", "page_index": 0, "polygon": [[10.5, 20.5], [30.5, 41.5]]}]}}
    assert Upper(VYREXVisionOCRRawLoader()).load(str(tmp_path / "a.pdf"), raw_output=answer)[0]["text"] == "PASAL 1"


def test_the_anonymisation_runs_through_the_subclass_steps():
    import qavo_vodoziv.data_generator as dg
    from test_data_generator_general import ListAnalyzer, element

    seen = []

    class Audited(dg.PIITextAnonymizationDataGenerator):
        def _detect_language(self, text):
            seen.append(("language", super()._detect_language(text) is not None))
            return "en"

        def _anonymize_single_element(self, index, element, analyzer):
            assert isinstance(analyzer, ListAnalyzer)
            element = super()._anonymize_single_element(index, element, analyzer)
            element.metadata.audited = index
            return element

    gen = Audited(lambda url, key, timeout: ListAnalyzer())
    out = gen.generate([element("Ängelika wrote."), element("Nothing here, really nothing.")],
                       ner_api_url="u", ner_api_key="k")
    assert [e["metadata"]["audited"] for e in out] == [0, 1]
    assert "Ängelika" not in out[0]["text"] and len(seen) == 2


def test_the_regulation_chunker_builds_and_numbers_chunks_through_the_subclass_steps():
    from qavo_vodoziv.chunker.id_regulation.id_regulation_chunker import IDRegulationChunker
    from qavo_vodoziv.chunker.id_regulation.models import RegulationChunk
    from qavo_vodoziv.model import Element
    from test_regulation_road import _element

    elements = [
        _element("UNDANG-UNDANG NOMOR 11 TAHUN 2008", "front_matter"),
        _element("Pasal 27", "article_header", regulation_article_number="27"),
        _element("(1) Setiap Orang dilarang.\n(2) Sebagaimana dimaksud pada ayat (1).", "body"),
    ]
    seen = []

    class Audited(IDRegulationChunker):
        def _resolve_section_type(self, group):
            seen.append(("group", group.article_number, len(group.elements)))
            return super()._resolve_section_type(group)

        def _build_chunks(self, groups, regulation_metadata):
            chunks = super()._build_chunks(groups, regulation_metadata)
            assert all(isinstance(c, RegulationChunk) for c in chunks)
            for c in chunks:
                c.text = c.text + " [audited]"
            return chunks

        def _chunk_to_element(self, chunk, base_metadata, file_id):
            element = super()._chunk_to_element(chunk, base_metadata, file_id)
            element.metadata.regulation = regulation_id = chunk.regulation_metadata.regulation_id
            assert regulation_id == "UU 11/2008" and chunk.metadata.section_type
            return element

        def _reassign_chunk_index(self, elements, file_id, regulation_metadata):
            super()._reassign_chunk_index(elements, file_id, regulation_metadata)
            assert all(isinstance(e, Element) for e in elements)
            for e in elements:
                e.metadata.numbered = True

    plain = IDRegulationChunker().chunk(elements, file_id="f")
    out = Audited().chunk(elements, file_id="f")
    assert len(out) == len(plain) and any(article == "27" and count == 2 for _, article, count in seen)
    assert all(e["text"].endswith(" [audited]") for e in out)
    assert all(e["metadata"]["numbered"] and e["metadata"]["regulation"] == "UU 11/2008" for e in out)
    assert [e["metadata"]["chunk_id"] for e in out] == [e["metadata"]["chunk_id"] for e in plain]
