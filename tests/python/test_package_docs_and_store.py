"""What a Python user meets first: docstrings, type stubs, the embedded store as the default."""
import ast
import importlib
import inspect
import os
import pkgutil
import re

import pytest

import qavo_vodoziv


def core_owners():
    """Each class of the compiled module, with the submodule of `_core` that holds it."""
    owner, pending = {}, [importlib.import_module("qavo_vodoziv._core")]
    while pending:
        module = pending.pop()
        for value in vars(module).values():
            if inspect.ismodule(value) and value.__name__.startswith(module.__name__ + "."):
                pending.append(value)
            elif inspect.isclass(value):
                owner.setdefault(value, module.__name__)
    return owner


#: The public modules that import a third-party library a host installs only for that store, with
#: that library: without it they alone may fail to import, and only for want of it.
OPTIONAL_LIBRARY_OF = {
    "qavo_vodoziv.platform.qavo_datastore.graph_data_store.llama_index_graph_rag_data_store": "llama_index",
    "qavo_vodoziv.platform.qavo_datastore.graph_data_store.llama_index_neo4j_graph_rag_data_store": "llama_index",
}


def exported_classes(skip_module):
    """(name, class, module name) for every class a package module exports in its __all__, over
    the modules `skip_module` lets through. A module that does not import is an error, unless it
    lacks the optional library it is listed with."""
    for info in pkgutil.walk_packages(qavo_vodoziv.__path__, "qavo_vodoziv."):
        if skip_module(info.name):
            continue
        try:
            module = importlib.import_module(info.name)
        except ModuleNotFoundError as e:
            if (e.name or "").split(".")[0] != OPTIONAL_LIBRARY_OF.get(info.name):
                raise
            continue
        for name in getattr(module, "__all__", []):
            obj = getattr(module, name, None)
            if inspect.isclass(obj):
                yield name, obj, info.name


def public_classes():
    """Every class a public module exports (compiled or written in Python), with that module."""
    found = {}
    private = lambda module: any(part.startswith("_") for part in module.split(".")[1:])
    for name, obj, module in exported_classes(private):
        if not name.startswith("_"):
            found.setdefault(obj, module)
    return found


def says_something(doc, signature_first):
    """A docstring with text of its own: not empty, and more than the signature lines that pybind11
    or a dataclass writes."""
    lines = [line for line in (doc or "").strip().splitlines() if line.strip()]
    if signature_first:
        lines = [line for line in lines if not re.match(r"^(\d+\. )?[\w.]+\(.*\)( -> .*)?$", line)
                 and line.strip() != "Overloaded function."]
    return bool(lines)


def compiled_public_classes():
    """Every compiled class a public module exports, with the module that exports it."""
    owners = core_owners()
    found = {}
    for _, obj, module in exported_classes(lambda module: module.startswith("qavo_vodoziv._")):
        if obj in owners:
            found.setdefault(obj, module)
    return found


def test_every_compiled_public_class_and_stage_operation_says_what_it_does():
    classes = compiled_public_classes()
    assert len(classes) > 100
    bare = sorted(f"{c.__module__}.{c.__qualname__}" for c in classes
                  if not (c.__doc__ or "").strip() or (c.__doc__ or "").startswith(c.__name__ + "("))
    assert bare == []
    from qavo_vodoziv.loader.pdf import PyMuPDFLoader
    from qavo_vodoziv.indexer import FulltextDBIndexer
    from qavo_vodoziv.chunker.id_regulation import IDRegulationChunker
    # The operation's signature stays first (editors read it), the text follows.
    assert PyMuPDFLoader.load.__doc__.startswith("load(")
    assert "element maps" in PyMuPDFLoader.load.__doc__
    assert "db_engine" in FulltextDBIndexer.index_file_chunks.__doc__
    assert "one chunk per article" in IDRegulationChunker.__doc__


def test_every_public_class_and_operation_has_a_docstring_of_its_own():
    classes = public_classes()
    assert len(classes) > 200
    bare = []
    for cls, module in classes.items():
        own = cls.__dict__.get("__doc__")
        if not says_something(own, False) or own.strip().startswith(cls.__name__ + "("):
            bare.append(f"{module}.{cls.__name__}")
        if issubclass(cls, BaseException):
            continue
        for name, attr in vars(cls).items():
            function = getattr(attr, "__func__", attr)
            if name.startswith("_") or not (inspect.isroutine(function) or callable(function)) or inspect.isclass(function):
                continue
            if not says_something(getattr(cls, name).__doc__, True):
                bare.append(f"{module}.{cls.__name__}.{name}")
    assert sorted(bare) == []


def test_the_compiled_module_ships_stubs_for_every_class():
    core = importlib.import_module("qavo_vodoziv._core")
    root = os.path.join(os.path.dirname(qavo_vodoziv.__file__), "_core")
    assert os.path.isfile(os.path.join(os.path.dirname(qavo_vodoziv.__file__), "py.typed"))
    owner = core_owners()
    for cls in compiled_public_classes():
        stub = os.path.join(root, *owner[cls].split(".")[2:], "__init__.pyi")
        assert os.path.isfile(stub), (cls, stub)
        tree = ast.parse(open(stub, encoding="utf-8").read())
        names = {n.name for n in tree.body if isinstance(n, ast.ClassDef)}
        names |= {a.asname or a.name for n in tree.body if isinstance(n, ast.ImportFrom) for a in n.names}
        assert cls.__name__ in names, (cls, stub)
    stub = open(os.path.join(root, "loader", "pdf", "pymupdf_loader", "__init__.pyi"), encoding="utf-8").read()
    assert "class PyMuPDFLoader(" in stub and "def __init__(self, fallback_to_image: bool = True" in stub
    assert core.__name__ == "qavo_vodoziv._core"


def test_sqlite_is_a_default_engine_and_the_store_answers_scored_chunks(tmp_path):
    from qavo_vodoziv.indexer import FulltextDBIndexer
    from qavo_vodoziv.indexer.stores import SQLiteDataStore

    def chunk(order, text, **meta):
        metadata = {"source": "guide.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
                    "file_id": "f", "chunk_id": f"f-{order}", "order": order, **meta}
        return {"text": text, "structure": "paragraph", "metadata": metadata}

    chunks = [chunk(1, "Why we do what we do: what we do, we do for you."),
              chunk(2, "A first-flush diverter sends the first rain away from the tank."),
              chunk(3, "The tank was drained in October.")]
    db = str(tmp_path / "my.db")
    answer = FulltextDBIndexer().index_file_chunks(chunks, "f", db_engine="sqlite", db_config={"db_path": db})
    assert answer == {"success": True, "error_message": "", "total": 3}

    store = SQLiteDataStore(db_path=db, read_only=True)
    hits = store.search("What does a first-flush diverter do", limit=5)
    assert [h["metadata"]["chunk_id"] for h in hits][:1] == ["f-2"]
    assert set(hits[0]) == {"text", "metadata", "score"} and hits[0]["score"] > 0
    assert [h["metadata"]["chunk_id"] for h in store.search("draining")] == ["f-3"]
    with pytest.raises(LookupError, match=r"no index 'other' in .*my\.db \(its indexes: chunks\)"):
        SQLiteDataStore(db_path=db, index_name="other", read_only=True)
    with pytest.raises(FileNotFoundError):
        SQLiteDataStore(db_path=str(tmp_path / "none.db"), read_only=True)
    assert not (tmp_path / "none.db").exists()
