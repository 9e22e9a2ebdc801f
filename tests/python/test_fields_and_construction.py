"""What a constructor keeps and refuses: the objects a stage was given, read back as given; the
contracts that are abstract until a subclass gives every operation; any object with the
operations a stage calls taken for its store or model; records that drop a keyword naming no
field; a PyMuPDF page rendered as the library's own; the engine table an indexer reads."""
import asyncio
import base64
import re

import pytest

from prerequisites import require
from qavo_vodoziv.data_generator.image_data_generator.image_caption_data_generator import ImageCaptionDataGenerator
from qavo_vodoziv.indexer.graph.regulation import GraphIndexer
from qavo_vodoziv.indexer.graph.regulation.chunk_deletion import BaseChunkSubgraphDeleter, Neo4jChunkSubgraphDeleter
from qavo_vodoziv.indexer.graph.regulation.chunk_retrieval import BaseChunkReader, Neo4jChunkReader
from qavo_vodoziv.indexer.graph.regulation.chunk_write import (
    BaseChunkSubgraphWriter,
    GenericChunkSubgraphWriter,
    Neo4jChunkSubgraphWriter,
)
from qavo_vodoziv.loader.video.video_caption_loader import VideoCaptionLoader
from qavo_vodoziv.platform.qavo_core.graph import Edge, Node
from qavo_vodoziv.platform.qavo_datastore.graph import BaseGraphCapability, Neo4jGraphCapability
from qavo_vodoziv.validator.base_validator import BaseValidator

META = {"source": "a", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


class Neo4jWithoutServer(Neo4jGraphCapability):
    def query(self, statement, parameters):
        return []

    def retrieve(self, statement, parameters, max_results=None):
        return []


class AsyncStore:
    """A graph store of the host's own, of no class of the library, with asynchronous operations."""

    def __init__(self):
        self.nodes, self.edges = {}, []

    async def upsert_node(self, node):
        await asyncio.sleep(0)
        self.nodes[node.id] = node

    async def upsert_relationship(self, edge):
        await asyncio.sleep(0)
        if edge.source_id in self.nodes and edge.target_id in self.nodes:
            self.edges.append(edge)
            return {"stored": True}
        return None


class AsyncCapability(BaseGraphCapability):
    """The same store as a subclass of the library's capability."""

    def __init__(self):
        super().__init__()
        self.nodes, self.edges = {}, []

    upsert_node = AsyncStore.upsert_node
    upsert_relationship = AsyncStore.upsert_relationship


def test_each_object_reads_back_the_store_or_model_it_was_given():
    neo4j, store, model = Neo4jWithoutServer(), AsyncStore(), object()
    for obj, field, given in [
        (GenericChunkSubgraphWriter(store), "capability", store),
        (Neo4jChunkSubgraphWriter(neo4j), "capability", neo4j),
        (Neo4jChunkSubgraphDeleter(neo4j), "capability", neo4j),
        (Neo4jChunkReader(neo4j), "capability", neo4j),
        (GraphIndexer(store, "ns"), "graph_capability", store),
        (GraphIndexer(neo4j, "ns"), "graph_capability", neo4j),
        (ImageCaptionDataGenerator(model), "image_to_caption", model),
        (VideoCaptionLoader(model), "video_to_caption", model),
    ]:
        assert getattr(obj, field) is given, (type(obj).__name__, field)


@pytest.mark.parametrize("base, operations", [
    (BaseChunkSubgraphWriter, {"upsert_subgraph": lambda self, nodes, edges, skip_log_level=30: (0, 0),
                               "patch_chunk_payload": lambda self, chunk_id, index_name, element_json, order: 0}),
    (BaseChunkSubgraphDeleter, {name: lambda self, *args: (0, 0, 0) for name in (
        "delete_chunk_subgraph", "delete_chunks_subgraph", "delete_file_subgraph", "check_chunk_exists")}),
    (BaseChunkReader, {"get_chunk": lambda self, chunk_id, index_name: None,
                       "get_file_chunks": lambda self, file_id, index_name, page, size: {}}),
    (BaseValidator, {"_validate": lambda self, file_validation_input: None}),
], ids=lambda v: getattr(v, "__name__", ""))
def test_a_contract_is_built_only_through_a_subclass_that_gives_each_operation(base, operations):
    names = sorted(operations)
    with pytest.raises(TypeError) as raised:
        base()
    plural = "s" if len(names) > 1 else ""
    assert str(raised.value) == f"Can't instantiate abstract class {base.__name__} with abstract method{plural} " + \
        ", ".join(names)
    incomplete = type("Incomplete", (base,), {n: f for n, f in operations.items() if n != names[-1]})
    with pytest.raises(TypeError, match=f"^Can't instantiate abstract class Incomplete with abstract method {names[-1]}$"):
        incomplete()
    assert isinstance(type("Complete", (base,), dict(operations))(), base)


@pytest.mark.parametrize("store_class", [AsyncStore, AsyncCapability])
def test_any_store_with_the_two_upserts_is_written_through_and_its_answers_awaited(store_class, caplog):
    store = store_class()
    nodes = [Node(id="a", type="Article", metadata={}), Node(id="b", type="Article", metadata={})]
    edges = [Edge(type="CITES", source_id="a", target_id="b", metadata={}),
             Edge(type="CITES", source_id="a", target_id="gone", metadata={})]
    assert GenericChunkSubgraphWriter(store).upsert_subgraph(nodes, edges, 30) == (2, 1)
    assert sorted(store.nodes) == ["a", "b"] and [e.target_id for e in store.edges] == ["b"]
    assert "Skipped 1 of 2 edge(s)" in caplog.text
    # The indexer takes it too; a strategy that needs a Neo4j store says what it got.
    result = GraphIndexer(store, "ns").delete_chunk("k")
    assert result["success"] is False and result["error_message"].endswith(f"got {store_class.__name__}.")


def test_a_model_is_taken_as_given_and_asked_only_when_a_picture_needs_it():
    generator = ImageCaptionDataGenerator(image_to_caption=object())
    text = [{"text": "t", "structure": "paragraph", "metadata": dict(META)}]
    assert generator.generate(text) == text
    picture = {"text": "[m1]", "structure": "image",
               "metadata": {**META, "media": [{"media_id": "m1", "media_content": "aGk="}]}}
    with pytest.raises(AttributeError, match="convert"):
        generator.generate([picture])


def test_records_drop_a_keyword_that_names_no_field():
    from qavo_vodoziv.parser.html.nested.nested_element import NestedElement
    from qavo_vodoziv.validator.model import ValidatorResult

    nested = NestedElement(text="t", metadata=dict(META), colour="red")
    assert nested.model_dump() == {"text": "t", "structure": "uncategorized", "metadata": META, "element_id": 0}
    result = ValidatorResult(is_valid=True, source_validator="FileSizeValidator", colour="red")
    assert result.model_dump() == {"is_valid": True, "source_validator": "FileSizeValidator", "message": "",
                                   "params": {}}
    assert not hasattr(result, "colour") and not hasattr(nested, "colour")


def test_a_page_of_a_pymupdf_document_renders_as_the_loaders_own_page(tmp_path):
    try:
        import fitz
    except ImportError:
        fitz = None
    require(fitz is not None, "PyMuPDF (Debian's python3-fitz) is missing")
    from qavo_vodoziv.loader.pdf import PyMuPDFLoader
    from qavo_vodoziv.loader.pdf.pymupdf_utils import convert_page_to_image_base64

    document = fitz.open()
    page = document.new_page(width=200, height=100)
    page.insert_text((20, 50), "Hello")
    path = tmp_path / "a.pdf"
    document.save(path)
    theirs = convert_page_to_image_base64(page, dpi=144)
    assert theirs == base64.b64encode(page.get_pixmap(matrix=fitz.Matrix(2, 2)).tobytes("png")).decode()

    own = []

    class Rendering(PyMuPDFLoader):
        def _extract_elements_from_page(self, page, page_idx, element_metadata, **kwargs):
            own.append(convert_page_to_image_base64(page, dpi=144))
            return super()._extract_elements_from_page(page, page_idx, element_metadata, **kwargs)

    Rendering().load(str(path))
    decoded = [fitz.Pixmap(base64.b64decode(text)) for text in (theirs, own[0])]
    assert [(p.width, p.height, p.samples) for p in decoded[:1]] == [(p.width, p.height, p.samples) for p in decoded[1:]]
    with pytest.raises(TypeError, match="^page must be a page of an open document: .* not str$"):
        convert_page_to_image_base64("a.pdf")


def test_an_indexer_reads_the_engine_table_it_holds_at_each_call(tmp_path):
    from qavo_vodoziv.indexer import FulltextDBIndexer, VectorDBIndexer
    from qavo_vodoziv.indexer.fulltext import fulltext_db_indexer
    from qavo_vodoziv.indexer.stores import SQLiteDataStore
    from qavo_vodoziv.indexer.vector import vector_db_indexer

    assert FulltextDBIndexer().data_store_map is fulltext_db_indexer.DEFAULT_DATA_STORE_MAP
    assert FulltextDBIndexer(data_store_map={}).data_store_map is fulltext_db_indexer.DEFAULT_DATA_STORE_MAP
    assert VectorDBIndexer().data_store_map is vector_db_indexer.DEFAULT_DATA_STORE_MAP
    assert list(fulltext_db_indexer.DEFAULT_DATA_STORE_MAP) == ["chroma", "elasticsearch", "opensearch", "sqlite"]
    engines = {"mine": SQLiteDataStore}
    indexer = FulltextDBIndexer(data_store_map=engines)
    assert indexer.data_store_map is engines
    chunk = {"text": "hello", "structure": "paragraph", "metadata": {**META, "chunk_id": "c1", "file_id": "f"}}
    settings = {"db_engine": "added", "db_config": {"db_path": str(tmp_path / "s.db")}}
    with pytest.raises(ValueError, match=re.escape("Unsupported fulltext db engine: added (the engines it knows: 'mine'")):
        indexer.index_chunks([chunk], **settings)
    engines["added"] = SQLiteDataStore
    assert indexer.index_chunks([chunk], **settings)["success"] is True
