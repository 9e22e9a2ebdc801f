"""What editors, help() and type checkers see: a signature for every public callable, the keywords
each stage reads, and each store class with its own settings."""
import importlib
import inspect
import os
import pydoc
import shutil
import subprocess
import sys
import textwrap

import pytest

import qavo_vodoziv
from qavo_vodoziv.indexer import stores
from qavo_vodoziv.indexer.stores import BaseDataStore, SQLiteDataStore

from test_package_docs_and_store import exported_classes


def public_callables():
    """(qualified name, object) of every function and class a public module exports, and of every
    public method of those classes."""
    found = {}
    for info in __import__("pkgutil").walk_packages(qavo_vodoziv.__path__, "qavo_vodoziv."):
        if any(part.startswith("_") for part in info.name.split(".")[1:]):
            continue
        try:
            module = importlib.import_module(info.name)
        except ModuleNotFoundError:
            continue  # a module of an optional library (see test_package_docs_and_store)
        for name in getattr(module, "__all__", []):
            obj = getattr(module, name, None)
            if name.startswith("_") or obj is None or not callable(obj):
                continue
            if inspect.isclass(obj) and issubclass(obj, BaseException):
                continue  # Python gives its own exception classes no signature either
            found.setdefault(f"{info.name}.{name}", obj)
            if inspect.isclass(obj):
                for attr, value in vars(obj).items():
                    if not attr.startswith("_") and inspect.isroutine(getattr(obj, attr)):
                        found.setdefault(f"{info.name}.{name}.{attr}", getattr(obj, attr))
    return found


def test_inspect_reads_a_signature_of_every_public_callable():
    callables = public_callables()
    assert len(callables) > 300
    failed = []
    for name, obj in callables.items():
        try:
            inspect.signature(obj)
        except (TypeError, ValueError) as e:
            failed.append(f"{name}: {e}")
    assert failed == []


def test_a_stage_operation_names_the_keywords_it_reads():
    from qavo_vodoziv.loader import PipelineLoader
    from qavo_vodoziv.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader

    for cls in (PyMuPDFLoader, PyMuPDFSpanLoader):
        params = inspect.signature(cls.load).parameters
        assert list(params)[:3] == ["self", "source", "loaded_elements"]
        assert params["max_pages"].kind is inspect.Parameter.KEYWORD_ONLY and params["max_pages"].default == 100000
        assert params["original_source"].default is None
        assert list(params)[-1] == "kwargs" and params["kwargs"].kind is inspect.Parameter.VAR_KEYWORD
    # A bound operation drops `self`; a pipeline hands any keyword on.
    assert list(inspect.signature(PyMuPDFLoader().load).parameters)[0] == "source"
    assert "kwargs" in inspect.signature(PipelineLoader.load).parameters
    assert "max_pages: int = 100000" in PyMuPDFLoader.load.__doc__.splitlines()[0]
    # A constructor's signature is the class's.
    assert str(inspect.signature(PyMuPDFLoader)) == "(fallback_to_image=True, page_dpi=150, keep_line_starts=False)"


def test_each_store_class_has_its_own_type_settings_and_help():
    assert str(inspect.signature(SQLiteDataStore)) == "(*, db_path, index_name='chunks', timeout=30.0, read_only=False)"
    assert list(inspect.signature(stores.ChromaDataStore).parameters)[0] == "collection_name"
    assert list(inspect.signature(stores.OpenSearchDataStore).parameters)[0] == "index_name"
    text = pydoc.render_doc(SQLiteDataStore, renderer=pydoc.plaintext)
    assert "db_path: Union[str, os.PathLike[str]], index_name: str = 'chunks'" in text
    # Indexers name the same objects.
    from qavo_vodoziv.indexer import FulltextDBIndexer
    assert FulltextDBIndexer().data_store_map["sqlite"] is SQLiteDataStore


def test_a_store_class_refuses_positional_and_misspelled_settings(tmp_path):
    with pytest.raises(TypeError) as raised:
        SQLiteDataStore("my.db")
    assert str(raised.value) == ("SQLiteDataStore() takes its settings by keyword only, not 1 positional argument: "
                                 "SQLiteDataStore(db_path=..., index_name=..., timeout=..., read_only=...)")
    with pytest.raises(TypeError) as raised:
        SQLiteDataStore(db_pth=str(tmp_path / "x.db"))
    assert str(raised.value) == "SQLiteDataStore() got an unexpected keyword argument 'db_pth'. Did you mean 'db_path'?"
    assert not (tmp_path / "x.db").exists()


def test_isinstance_and_issubclass_tell_each_store_class(tmp_path):
    store = SQLiteDataStore(db_path=tmp_path / "s.db")
    for name in ("SQLiteDataStore", "ChromaDataStore", "ElasticsearchDataStore", "OpenSearchDataStore"):
        cls = getattr(stores, name)
        assert isinstance(store, cls) is (cls is SQLiteDataStore)
        assert issubclass(cls, BaseDataStore) and not isinstance(3, cls) and not issubclass(int, cls)


# Each line marked "error" must be refused by mypy, each other line taken: a stage operation
# takes any keyword (its **kwargs), a constructor or a store only the settings it declares.
USER_SCRIPT = textwrap.dedent('''\
    from pathlib import Path
    from typing import Any, Dict

    from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
    from qavo_vodoziv.data_generator import LLMDerivedElementDataGenerator, LLMTextRewriteDataGenerator
    from qavo_vodoziv.data_generator.regulation.compliance import IDRegulationComplianceDataGenerator
    from qavo_vodoziv.indexer import FulltextDBIndexer
    from qavo_vodoziv.indexer.stores import BaseDataStore, SQLiteDataStore
    from qavo_vodoziv.loader import PipelineLoader
    from qavo_vodoziv.loader.pdf import PyMuPDFLoader

    elements = PyMuPDFLoader().load("a.pdf", max_pages=3, original_source="b.pdf")
    PyMuPDFLoader().load("a.pdf", max_page=1)
    chunks = StructuredElementChunker().chunk(elements, file_id="a", text_chunk_size=500)
    StructuredElementChunker().chunk(elements, fileid="notes")
    StructuredElementChunker().chunk(elements, text_chunk_size="500")  # error
    PipelineLoader().load("a.pdf", anything=1)
    store = SQLiteDataStore(db_path="x.db", read_only=True)
    hits = store.search("question", limit=3)
    SQLiteDataStore(db_path=42)  # error
    SQLiteDataStore(db_pth="x.db")  # error
    SQLiteDataStore("my.db")  # error
    SQLiteDataStore(db_path=Path("my.db")).search("question")
    elements = PyMuPDFLoader().load(Path("a.pdf"))
    PyMuPDFLoader().load("a.pdf", my_option=1)
    options: Dict[str, Any] = {"my_option": 1}
    PyMuPDFLoader().load("a.pdf", **options)
    FulltextDBIndexer().index_file_chunks(chunks, "a", db_engine="sqlite", db_config={"db_path": "x.db"})
    FulltextDBIndexer().index_file_chunks(chunks, "a", db_engine="sqlite", db_confg={})  # error
    if isinstance(store, SQLiteDataStore) and issubclass(SQLiteDataStore, BaseDataStore):
        FulltextDBIndexer(data_store_map={"mine": SQLiteDataStore})
    LLMTextRewriteDataGenerator("fake/m", "system prompt", "user {text}", False)
    LLMDerivedElementDataGenerator(True, ["paragraph"], "summary")
    IDRegulationComplianceDataGenerator("fake/m", None, "concepts")
    LLMTextRewriteDataGenerator(42)  # error
    IDRegulationComplianceDataGenerator("fake/m", None, "concepts", min_text_length="50")  # error
    ''')


def test_mypy_refuses_wrong_typed_keywords_and_misspelt_settings(tmp_path):
    if shutil.which("mypy") is None and subprocess.run([sys.executable, "-m", "mypy", "--version"],
                                                       capture_output=True).returncode != 0:
        pytest.fail("mypy is missing (Debian's python3-mypy, installed by scripts/setup)")
    (tmp_path / "user.py").write_text(USER_SCRIPT, encoding="utf-8")
    env = dict(os.environ, MYPYPATH=os.path.dirname(os.path.dirname(qavo_vodoziv.__file__)))
    run = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                          "--no-error-summary", "user.py"],
                         cwd=tmp_path, env=env, capture_output=True, text=True)
    reported = sorted({int(line.split(":")[1]) for line in run.stdout.splitlines() if line.startswith("user.py:")
                       and ": error:" in line})
    expected = [i for i, line in enumerate(USER_SCRIPT.splitlines(), 1) if line.endswith("# error")]
    assert reported == expected, run.stdout + run.stderr
