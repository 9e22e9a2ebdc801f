"""What a caller reads of a class before calling it: the type stubs (literal defaults, the names
of long ones, types where there are types, no private names), help() without a `__signature__`
attribute, signatures that show the values the objects store, constructors that take what their
records and stages take, misspelt settings answered with the keyword that works, and the helpers
of the regulation parser reachable from their module."""
import ast
import inspect
import logging
import os
import pydoc
import subprocess
import sys
import warnings

import pytest

import qavo_vodoziv
from qavo_vodoziv import UnusedKeywordWarning

STUBS = os.path.join(os.path.dirname(qavo_vodoziv.__file__), "_core")


def stub(*parts):
    with open(os.path.join(STUBS, *parts, "__init__.pyi"), encoding="utf-8") as f:
        return f.read()


def stub_function(text, class_name, name):
    """The `def` of `class_name.name` (or of the module's function `name`) in a stub, parsed."""
    tree = ast.parse(text)
    scope = tree.body
    if class_name:
        scope = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == class_name).body
    return next(n for n in scope if isinstance(n, ast.FunctionDef) and n.name == name)


def defaults_of(function):
    """{parameter: default as source} of a parsed `def`."""
    args = function.args
    out = dict(zip([a.arg for a in args.args[len(args.args) - len(args.defaults):]],
                   [ast.unparse(d) for d in args.defaults]))
    out.update({a.arg: ast.unparse(d) for a, d in zip(args.kwonlyargs, args.kw_defaults) if d is not None})
    return out


def annotations_of(function):
    return {a.arg: ast.unparse(a.annotation) for a in function.args.args + function.args.kwonlyargs if a.annotation}


# Stubs -------------------------------------------------------------------------------------------

def test_stub_defaults_are_the_declared_values_or_the_names_of_long_ones():
    chunker = stub_function(stub("chunker", "structured_element", "structured_element_chunker"),
                            "StructuredElementChunker", "__init__")
    assert defaults_of(chunker) == {
        "text_splitter": "default_text_splitter", "table_chunker": "default_table_chunker",
        "is_parent_structure_info_included": "True", "enable_smart_bypass": "False",
        "small_document_threshold_chars": "5000", "medium_document_threshold_chars": "25000"}
    compliance_text = stub("data_generator", "regulation", "compliance", "id_regulation_compliance_data_generator")
    compliance = defaults_of(stub_function(compliance_text, "IDRegulationComplianceDataGenerator", "__init__"))
    assert {name: compliance[name] for name in compliance if name.endswith("_prompt")} == {
        "concept_system_prompt": "DEFAULT_CONCEPT_SYSTEM_PROMPT", "concept_user_prompt": "DEFAULT_CONCEPT_USER_PROMPT",
        "obligation_system_prompt": "DEFAULT_OBLIGATION_SYSTEM_PROMPT",
        "obligation_user_prompt": "DEFAULT_OBLIGATION_USER_PROMPT"}
    assert compliance["min_text_length"] == "50" and compliance["credentials"] == "None"
    # The names a default gives are defined where the stub reads them.
    assert "import DEFAULT_CONCEPT_SYSTEM_PROMPT" in compliance_text or "\nDEFAULT_CONCEPT_SYSTEM_PROMPT:" in compliance_text
    loader = stub_function(stub("loader", "pdf", "pymupdf_loader"), "PyMuPDFLoader", "__init__")
    assert defaults_of(loader) == {"fallback_to_image": "True", "page_dpi": "150", "keep_line_starts": "False"}
    store = defaults_of(stub_function(stub("platform", "qavo_datastore", "data_store"), "SQLiteDataStore", "__init__"))
    assert store == {"index_name": "'chunks'", "timeout": "30.0", "read_only": "False"}
    # Only a default no literal or name writes is left as `...` (none of the constructors above).
    shown = sum(text.count(" = ...") for text in (stub("loader", "pdf", "pymupdf_loader"), compliance_text))
    assert shown == 0


def test_stubs_keep_private_names_out_and_type_what_has_a_type():
    pymupdf = stub("loader", "pdf", "pymupdf_loader")
    assert "_extract_elements_from_page" not in pymupdf and "def load(" in pymupdf
    for folder, _, files in os.walk(STUBS):
        for file in files:
            with open(os.path.join(folder, file), encoding="utf-8") as f:
                tree = ast.parse(f.read())
            for cls in (n for n in tree.body if isinstance(n, ast.ClassDef)):
                members = [n.name for n in cls.body if isinstance(n, ast.FunctionDef)]
                members += [n.target.id for n in cls.body if isinstance(n, ast.AnnAssign)]
                private = [m for m in members if m.startswith("_") and not (m.startswith("__") and m.endswith("__"))]
                assert private == [], (file, cls.name, private)
    chunker_text = stub("chunker", "structured_element", "structured_element_chunker")
    init = annotations_of(stub_function(chunker_text, "StructuredElementChunker", "__init__"))
    assert "RecursiveCharacterTextSplitter" in init["text_splitter"] and "BaseChunker" in init["table_chunker"]
    assert stub_function(chunker_text, "StructuredElementChunker", "text_splitter").returns is not None
    assert "RecursiveCharacterTextSplitter" in ast.unparse(
        stub_function(chunker_text, "StructuredElementChunker", "text_splitter").returns)
    assert ast.unparse(stub_function(chunker_text, "StructuredElementChunker", "table_chunker").returns).endswith(
        "TableChunker")
    store_text = stub("platform", "qavo_datastore", "data_store")
    assert annotations_of(stub_function(store_text, "SQLiteDataStore", "__init__"))["db_path"] == \
        "Union[str, os.PathLike[str]]"
    assert ast.unparse(stub_function(store_text, "SQLiteDataStore", "db_path").returns) == \
        "Union[str, os.PathLike[str]]"
    indexer_text = stub("indexer", "fulltext", "fulltext_db_indexer")
    assert ast.unparse(stub_function(indexer_text, "FulltextDBIndexer", "logger").returns) == "logging.Logger"
    assert ast.unparse(stub_function(indexer_text, "FulltextDBIndexer", "retryable_exceptions").returns) == \
        "Tuple[type, ...]"
    records = stub("data_generator", "regulation", "compliance", "models")
    assert ast.unparse(stub_function(records, "ObligationItem", "target_object").returns) == "str"


def test_the_stubs_type_check_with_their_defaults():
    """Every default a stub writes fits its type, and every name it writes is defined."""
    package = os.path.dirname(os.path.dirname(qavo_vodoziv.__file__))
    run = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull,
                          "-p", "qavo_vodoziv._core"], cwd=package, capture_output=True, text=True,
                         env=dict(os.environ, MYPYPATH=package))
    assert run.returncode == 0, run.stdout + run.stderr


def test_help_shows_the_signature_but_no_signature_attribute():
    from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
    from qavo_vodoziv.loader.html.nested.dictionary_utils import DictionaryUtils

    text = pydoc.render_doc(StructuredElementChunker, renderer=pydoc.plaintext)
    assert "__signature__" not in text and "StructuredElementChunker(text_splitter=" in text
    assert "__signature__" not in dir(StructuredElementChunker)
    assert str(inspect.signature(DictionaryUtils)) == "()"  # a class without a constructor of its own

    class Mine(StructuredElementChunker):
        def __init__(self, size: int = 3):
            super().__init__()

    assert str(inspect.signature(Mine)) == "(size: int = 3)"
    # A signature a caller sets is the class's own, as on any class.
    Mine.__signature__ = inspect.Signature()
    assert str(inspect.signature(Mine)) == "()" and str(inspect.signature(StructuredElementChunker)) != "()"
    del Mine.__signature__
    assert str(inspect.signature(Mine)) == "(size: int = 3)"


# Names, signatures and fields as the public contracts write them ----------------------------------

def test_signatures_show_the_values_the_objects_store():
    from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
    from qavo_vodoziv.data_generator.regulation.compliance import IDRegulationComplianceDataGenerator
    from qavo_vodoziv.data_generator.regulation.compliance import prompts
    from qavo_vodoziv.data_generator.text_rewrite_data_generator import llm_text_rewrite_data_generator as rewrite
    from qavo_vodoziv.downloader.html.playwright_downloader import PlaywrightDownloader
    from qavo_vodoziv.parser.html.nested.nested_element import NestedElement
    from qavo_vodoziv.validator.model.validator_result import ValidatorResult

    def default(cls, name):
        return inspect.signature(cls).parameters[name].default

    assert default(NestedElement, "structure") == "uncategorized"
    assert NestedElement(text="t", metadata={"source": "a", "source_type": "html", "loaded_datetime": "x"}).structure == \
        "uncategorized"
    assert default(ValidatorResult, "params") == {}
    first, second = ValidatorResult(is_valid=True, source_validator="V"), ValidatorResult(is_valid=True, source_validator="V")
    first.params["k"] = 1
    assert second.params == {} and first.params == {"k": 1}
    assert default(StructuredElementChunker, "text_splitter") is StructuredElementChunker.default_text_splitter
    assert default(StructuredElementChunker, "table_chunker") is StructuredElementChunker.default_table_chunker
    shown = str(inspect.signature(StructuredElementChunker))
    assert "text_splitter=RecursiveCharacterTextSplitter(separators=['\\n#', " in shown
    assert "chunk_size=1800, chunk_overlap=360)" in shown
    assert "table_chunker=TableChunker(chunk_size=4000, chunk_overlap=0, table_format='markdown')" in shown
    for name in ("concept_system_prompt", "concept_user_prompt", "obligation_system_prompt", "obligation_user_prompt"):
        assert default(IDRegulationComplianceDataGenerator, name) == getattr(prompts, "DEFAULT_" + name.upper())
    assert default(rewrite.LLMTextRewriteDataGenerator, "default_system_prompt") == rewrite.DEFAULT_SYSTEM_PROMPT
    assert default(PlaywrightDownloader, "backoff_factor") == 1
    assert type(default(PlaywrightDownloader, "backoff_factor")) is int
    # What a signature shows is what the object stores when it is left out.
    built = IDRegulationComplianceDataGenerator("fake/m")
    assert built.concept_system_prompt == default(IDRegulationComplianceDataGenerator, "concept_system_prompt")


def test_records_and_generators_take_the_fields_their_contracts_name():
    from qavo_vodoziv.data_generator.chunk_relation_metadata_data_generator import ChunkRelationMetadataDataGenerator
    from qavo_vodoziv.data_generator.image_data_generator.multi_model_image_caption_data_generator import (
        MultiModelImageCaptionDataGenerator)
    from qavo_vodoziv.data_generator.regulation.compliance import models
    from qavo_vodoziv.data_generator.regulation.id_regulation_graph_data_generator import IDRegulationGraphDataGenerator

    assert str(inspect.signature(models.ConceptItem)) == "(*, name, type='', description='')"
    assert str(inspect.signature(models.ConceptRelationship)) == "(*, source, predicate, target)"
    assert str(inspect.signature(models.ConceptExtractionOutput)) == "(*, concepts=[], concept_relationships=[])"
    assert str(inspect.signature(models.ObligationExtractionOutput)) == "(*, obligations=[])"
    obligation = list(inspect.signature(models.ObligationItem).parameters)
    assert obligation == ["obligation_name", "obligation_text", "subject", "action", "target_object", "condition",
                          "constraint", "authority", "domain_labels", "modality", "sanction", "source_text"]
    # Built as before: extra keys dropped, each record its own lists.
    item = models.ObligationItem(object="izin", unknown=1)
    assert item.target_object == "izin" and models.ObligationItem(target_object="a").target_object == "a"
    one, two = models.ObligationExtractionOutput(), models.ObligationExtractionOutput()
    one.obligations.append(item)
    assert two.obligations == []
    with pytest.raises(Exception, match="name"):
        models.ConceptItem(type="role")
    for cls in (ChunkRelationMetadataDataGenerator, IDRegulationGraphDataGenerator, MultiModelImageCaptionDataGenerator):
        assert str(inspect.signature(cls)) == "()"
        cls()
        with pytest.raises(TypeError, match=rf"^{cls.__name__}\(\) got an unexpected keyword argument 'foo'$"):
            cls(foo=1)
        with pytest.raises(TypeError, match=rf"^{cls.__name__}\.__init__\(\) takes 1 positional argument but 2 were given$"):
            cls(1)


def test_graph_rag_indexers_show_the_contract_parameters_of_what_they_refuse():
    from qavo_vodoziv.indexer.graph import LightRAGGraphRAGIndexer, LlamaIndexGraphRAGIndexer
    from qavo_vodoziv.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer

    for cls in (GraphitiGraphRAGIndexer, LightRAGGraphRAGIndexer, LlamaIndexGraphRAGIndexer):
        assert str(inspect.signature(cls.get_file_chunks)) == "(self, file_id, page=0, size=20, **kwargs)"
        assert str(inspect.signature(cls.get_chunk)) == "(self, chunk_id, file_id, **kwargs)"
        assert str(inspect.signature(cls.update_chunk_metadata)) == "(self, chunk_id, file_id, metadata, **kwargs)"
    assert str(inspect.signature(LightRAGGraphRAGIndexer.index_chunk)) == "(self, element, **kwargs)"


def test_the_cloud_layout_loader_shows_that_no_model_means_its_own():
    from qavo_vodoziv.loader.pdf.azure_ai_document_intelligence_loader import AzureAIDocumentIntelligenceLoader

    parameters = inspect.signature(AzureAIDocumentIntelligenceLoader.load).parameters
    assert parameters["model_id"].default is None
    assert "default_model_id" in AzureAIDocumentIntelligenceLoader.__doc__


def test_the_search_store_indexers_keep_their_retryable_errors_and_logger():
    from qavo_vodoziv.indexer.fulltext import fulltext_db_indexer as fulltext
    from qavo_vodoziv.indexer.vector import vector_db_indexer as vector

    for module, cls in ((fulltext, fulltext.FulltextDBIndexer), (vector, vector.VectorDBIndexer)):
        assert module.DEFAULT_RETRYABLE_EXCEPTIONS == (
            module.ESConnectionError, module.ESConnectionTimeout, module.OSConnectionError, module.OSConnectionTimeout,
            module.HttpxConnectError, module.HttpxConnectTimeout, module.HttpxTimeoutException)
        assert cls().retryable_exceptions is module.DEFAULT_RETRYABLE_EXCEPTIONS
        assert cls(retryable_exceptions=()).retryable_exceptions is module.DEFAULT_RETRYABLE_EXCEPTIONS
        given = (TimeoutError,)
        assert cls(retryable_exceptions=given).retryable_exceptions is given
        assert cls(retryable_exceptions=[KeyError]).retryable_exceptions == (KeyError,)
        assert cls().logger is logging.getLogger(cls.__name__)

        class Mine(cls):
            pass

        assert Mine().logger.name == "Mine"


def test_the_drive_downloader_imports_its_sdk_only_to_download(tmp_path):
    from qavo_vodoziv.downloader import GoogleDriveDownloader

    sys.modules.pop("qz_connectors_sdk", None)
    downloader = GoogleDriveDownloader(api_base_url="http://127.0.0.1:9", api_key="k", identifier="i", secret="s")
    assert "qz_connectors_sdk" not in sys.modules
    assert downloader.default_api_key == "k"
    with pytest.raises(ImportError, match="qz_connectors_sdk"):
        downloader.download("https://drive.google.com/file/d/abc/view", str(tmp_path))


def test_table_utils_are_built_from_the_markup_of_a_table():
    from qavo_vodoziv.loader.html.nested.table_utils import TableUtils

    table = TableUtils("<table><thead><tr><th>Name</th><th>Qty</th></tr></thead>"
                       "<tbody><tr><td>Apple</td><td>10</td></tr></tbody></table>")
    assert (table.colcount, table.rowspans) == (0, {})
    answer = table.get_table()
    assert answer == {"table_meta": {"table_row_type": ["header", "body"], "max_char_count_per_column": [5, 3]},
                      "table_content": [["Name", "Qty"], ["Apple", "10"]]}
    assert table.colcount == 2 and table.get_table() == answer
    assert TableUtils.convert_to_texts(answer) == ["| Name  | Qty |\n|-------|-----|\n| Apple | 10  |\n"]
    spans = TableUtils("  <table><tr><td rowspan='2' colspan='2'>A</td><td>B</td></tr><tr><td>C</td><td>D</td></tr></table>")
    assert spans.extract_table() == [["A", "A", "B"], ["A", "A", "C"]]
    assert spans.extract_table_row_type() == ["body", "body"]
    assert spans.extract_max_char_count([["ab", "c"], ["d", "efg"]]) == [2, 3]
    with pytest.raises(ValueError, match=r"^TableUtils\(\): table_selector must select one table element"):
        TableUtils("<p>no table</p>")
    with pytest.raises(TypeError, match="table_selector must be the Selector of a table element .*, not int"):
        TableUtils(3)


# Misspelt settings -----------------------------------------------------------------------------------

def test_a_misspelt_chunk_size_is_answered_with_the_keyword_that_works():
    from qavo_vodoziv.chunker.structured_element import StructuredElementChunker

    with pytest.raises(TypeError) as raised:
        StructuredElementChunker(chunk_size=500)
    assert str(raised.value) == (
        "StructuredElementChunker.__init__() got an unexpected keyword argument 'chunk_size'. Did you mean "
        "text_splitter=RecursiveCharacterTextSplitter(chunk_size=..., chunk_overlap=...), or text_chunk_size=... and "
        "text_chunk_overlap=... in chunk() for one call?")
    with pytest.raises(TypeError, match=r"'table_format'\. Did you mean table_chunker=TableChunker\("):
        StructuredElementChunker(table_format="csv")
    elements = [{"text": "Some words here. " * 40, "structure": "paragraph",
                 "metadata": {"source": "a", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00"}}]
    for given, meant in (("chunk_size", "text_chunk_size"), ("chunk_overlap", "text_chunk_overlap"),
                         ("separators", "text_separators")):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            StructuredElementChunker().chunk(elements, **{given: 50})
        assert [str(w.message) for w in caught if w.category is UnusedKeywordWarning] == [
            f"StructuredElementChunker.chunk() got a keyword argument '{given}' that it does not read. "
            f"Did you mean '{meant}'?"]
    # The keyword that works does what was meant.
    assert len(StructuredElementChunker().chunk(elements, text_chunk_size=200, text_chunk_overlap=0)) > 1
    assert len(StructuredElementChunker(text_splitter=StructuredElementChunker.default_text_splitter).chunk(
        elements)) == 1


# The regulation parser's helpers ---------------------------------------------------------------------

def test_the_documented_regulation_helpers_are_importable():
    from qavo_vodoziv.parser.id_regulation import parser_utils as pu
    from qavo_vodoziv.parser.id_regulation.document_tagger import is_regulation_article_header
    from qavo_vodoziv.parser.id_regulation.models import LegislationType, RAZovivadidaVadaduMetadata
    from qavo_vodoziv.utils.id_regulation_constants import AMENDMENT_OPERATION_RE, SUBPARAGRAPH_RE, AmendmentOperation

    for name in ("iter_content_elements", "build_document_metadata", "is_page_foot_catchword", "extract_amendment_target",
                 "is_amendment_explanation_item_boundary", "is_explanation_angka_catchword", "has_later_body_header",
                 "should_allow_loose_annex_heading"):
        assert name in pu.__all__ and callable(getattr(pu, name))

    # The walk is lazy: page furniture reaches the result as the walk passes it.
    elements = [{"text": "- 1 -"}, {"text": "Pasal 1"}, {"text": "- 2 -"}, {"text": None}, {"text": "- 3 -"}]
    result = []
    walk = pu.iter_content_elements(elements, result, {"regulation_title": "T"})
    assert result == []
    index, element = next(walk)
    assert (index, len(result)) == (0, 1) and element is elements[1]
    assert result[0]["metadata"]["regulation_structure"] == "unknown" and result[0]["text"] == "- 1 -"
    assert result[0]["metadata"]["regulation_title"] == "T"
    result.append("tagged 0")
    assert next(walk) == (1, elements[3]) and result[1:] == ["tagged 0", result[2]] and len(result) == 3
    assert list(walk) == [] and len(result) == 4 and result[3]["text"] == "- 3 -"

    record = RAZovivadidaVadaduMetadata(legislation_type=LegislationType.SE, regulation_number="5", year=2020)
    metadata = pu.build_document_metadata(record)
    assert len(metadata) == 15 and metadata["regulation_number"] == "5" and metadata["regulation_year"] == 2020

    assert pu.is_page_foot_catchword(SUBPARAGRAPH_RE.match("Subparagraf 2 . . . ."))
    assert not pu.is_page_foot_catchword(SUBPARAGRAPH_RE.match("Subparagraf 2 Pengelolaan"))
    assert not pu.is_page_foot_catchword(SUBPARAGRAPH_RE.match("Subparagraf 2"))

    directive = "Di antara Pasal 6 dan Pasal 7 disisipkan 1 (satu) pasal, yakni Pasal 6A"
    verb = AMENDMENT_OPERATION_RE.search(directive)
    assert pu.extract_amendment_target(directive, AmendmentOperation.INSERT, verb) == "6A"
    assert pu.extract_amendment_target("Ketentuan Pasal 5 diubah", "update", None) == "5"

    assert pu.is_amendment_explanation_item_boundary("Pasal 5")
    assert not pu.is_amendment_explanation_item_boundary("Cukup jelas dan seterusnya untuk ayat ini")
    assert pu.is_explanation_angka_catchword(3, ["- 4 -", "Angka 3"])
    assert not pu.is_explanation_angka_catchword(3, ["Pasal 49"])

    assert pu.has_later_body_header(["isi", "Pasal 2"], is_regulation_article_header)
    assert not pu.has_later_body_header(["isi", "LAMPIRAN II", "Pasal 2"], is_regulation_article_header)
    seen = []
    assert pu.has_later_body_header(["a", "b"], lambda text: seen.append(text) or text == "b")
    assert seen == ["a", "b"]
    assert pu.should_allow_loose_annex_heading(False, False, ["isi"], is_regulation_article_header)
    assert not pu.should_allow_loose_annex_heading(False, False, ["Pasal 2"], is_regulation_article_header)
    assert pu.should_allow_loose_annex_heading(True, False, ["Pasal 2"], is_regulation_article_header)
    with pytest.raises(ZeroDivisionError):
        pu.has_later_body_header(["a"], lambda text: 1 / 0)
