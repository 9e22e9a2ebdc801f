"""What a Python user reaches for: paths as Python takes them, records where maps are taken,
arguments of the wrong type, settings that read back, store keywords, embedding factories, and
interpreter exit with a load in flight."""
import logging
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from pdf_bytes import pdf_bytes
from qavo_vodoziv.chunker.structured_element import StructuredElementChunker
from qavo_vodoziv.chunker.structured_element.text_splitter import RecursiveCharacterTextSplitter
from qavo_vodoziv.indexer import FulltextDBIndexer, VectorDBIndexer
from qavo_vodoziv.indexer import embedding
from qavo_vodoziv.indexer.stores import SQLiteDataStore
from qavo_vodoziv.loader import PipelineLoader
from qavo_vodoziv.loader.csv import PandasLoader
from qavo_vodoziv.loader.html import HTMLFlatLoader
from qavo_vodoziv.loader.pdf import PyMuPDFLoader
from qavo_vodoziv.loader.txt import TXTLoader
from qavo_vodoziv.model.element import Element
from qavo_vodoziv.orx_router import LoaderRouter
from qavo_vodoziv.parser.document import PDFParser
from qavo_vodoziv.parser.html import HTMLFlatParser
from qavo_vodoziv.utils.file_utils import read_json_file, save_to_json
from qavo_vodoziv.validator.model import ValidatorInput

SAMPLE_PDF = pathlib.Path(os.environ.get("QAVO_SOURCE_DIR", ".")) / "samples" / "vodoziv_sample.pdf"


def page_pdf(text="Hello"):
    stream = b"BT /F1 12 Tf 72 700 Td (%s) Tj ET" % text.encode()
    return pdf_bytes([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ])


def maps(texts):
    return [{"text": t, "structure": "paragraph",
             "metadata": {"source": "s", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00"}}
            for t in texts]


def without_times(elements):
    for e in elements:
        e["metadata"].pop("loaded_datetime", None)
    return elements


# ---- paths ---------------------------------------------------------------------------------------

def test_path_objects_are_taken_wherever_a_path_is(tmp_path):
    pdf = tmp_path / "a.pdf"
    pdf.write_bytes(page_pdf())
    text = tmp_path / "a.txt"
    text.write_text("one\ntwo\n")
    by_path = {
        "pymupdf": lambda p: PyMuPDFLoader().load(p),
        "txt": lambda p: TXTLoader().load(p),
        "pipeline": lambda p: PipelineLoader().load(p),
    }
    for name, load in by_path.items():
        source = pdf if name != "txt" else text
        assert without_times(load(source)) == without_times(load(str(source))), name
        assert without_times(load(os.fsencode(source))) == without_times(load(str(source))), name
    assert LoaderRouter().route(pdf) == LoaderRouter().route(str(pdf))

    # A folder to write into, a file to read back, a file to validate.
    written = save_to_json(maps(["x"]), tmp_path / "out", "x")
    assert read_json_file(pathlib.Path(written)) == maps(["x"])
    given = ValidatorInput.from_path(pdf)
    try:
        assert given.name == "a.pdf" and given.size == pdf.stat().st_size
    finally:
        given.close()


def test_store_paths_inside_settings_maps_are_taken(tmp_path):
    db = tmp_path / "store.db"
    chunks = StructuredElementChunker().chunk(maps(["a tank is drained yearly"]), file_id="f")
    answer = FulltextDBIndexer().index_file_chunks(chunks, "f", db_engine="sqlite", db_config={"db_path": db})
    assert answer["success"] is True, answer
    hits = SQLiteDataStore(db_path=db, read_only=True).search("tank drained")
    assert hits and "tank" in hits[0]["text"]


def test_a_source_that_is_no_path_names_what_is_taken():
    with pytest.raises(TypeError, match=r"source must be str, bytes or os.PathLike, not int"):
        PyMuPDFLoader().load(42)


# ---- records where maps are taken -----------------------------------------------------------------

def test_element_records_stand_for_their_maps():
    given = maps(["# Title", "Some words about the title.", "More words."])
    records = Element.from_list_dict(given)
    assert StructuredElementChunker().chunk(records, file_id="x") == StructuredElementChunker().chunk(given, file_id="x")
    assert PDFParser().parse(records) == PDFParser().parse(maps(["# Title", "Some words about the title.", "More words."]))

    # A parser that rewrites maps in place answers new maps for records and leaves them alone.
    tagged = [dict(m, metadata=dict(m["metadata"], html_tags=["body", "h1"])) for m in given]
    records = Element.from_list_dict(tagged)
    answer = HTMLFlatParser().parse(records)
    assert [m["structure"] for m in answer] == ["heading 1"] * 3
    assert all(isinstance(r, Element) and r.structure == "paragraph" for r in records)


# ---- arguments of the wrong type -------------------------------------------------------------------

def test_arguments_and_keywords_of_the_wrong_type_are_type_errors(tmp_path):
    csv = tmp_path / "a.csv"
    csv.write_text("a,b\n1,2\n")
    cases = [
        (lambda: PandasLoader().load(str(csv), encoding=42), "keyword argument 'encoding' must be str, not int"),
        (lambda: HTMLFlatParser().parse(None), "parse() argument 'loaded_elements' must be a list of element maps, not None"),
        (lambda: PDFParser().parse("text"), "parse() argument 'loaded_elements' must be a list of element maps, not str"),
        (lambda: StructuredElementChunker().chunk({"text": "x"}), "chunk() argument 'elements' must be a list of element maps, not dict"),
        (lambda: StructuredElementChunker().chunk(maps(["x"]), text_chunk_size="big"), "text_chunk_size"),
        (lambda: PyMuPDFLoader().load(str(SAMPLE_PDF), original_source=7), "keyword argument 'original_source' must be str, not int"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as raised:
            call()
        assert message in str(raised.value), (message, raised.value)
    # The right type still works; a generator given None answers it as its rules say.
    assert PandasLoader().load(str(csv), encoding="latin-1")
    from qavo_vodoziv.data_generator import ChunkRelationMetadataDataGenerator, MetadataEnrichmentDataGenerator
    assert ChunkRelationMetadataDataGenerator().generate(None) is None
    with pytest.raises(TypeError, match=r"generate\(\) argument 'elements' must be a list of element maps, not str"):
        ChunkRelationMetadataDataGenerator().generate("x")
    enriched = MetadataEnrichmentDataGenerator(["extra"], ["tenant"]).generate(maps(["a"]), extra={"lang": "id"}, tenant="t1")
    assert enriched[0]["metadata"]["lang"] == "id" and enriched[0]["metadata"]["tenant"] == "t1"


# ---- settings that read back -------------------------------------------------------------------------

def test_chunk_sizes_read_back_and_are_documented():
    splitter = RecursiveCharacterTextSplitter(chunk_size=100, chunk_overlap=10)
    assert (splitter.chunk_size, splitter.chunk_overlap) == (100, 10)
    assert RecursiveCharacterTextSplitter().chunk_size == 4000
    chunker = StructuredElementChunker()
    assert (chunker.text_splitter.chunk_size, chunker.text_splitter.chunk_overlap) == (1800, 360)
    assert chunker.table_chunker.chunk_size == 4000
    for text in ("chunk_size 1800", "chunk_overlap 360", "text_chunk_size", "excluded_structures"):
        assert text in StructuredElementChunker.__doc__, text
    assert "chunk_size=4000" in RecursiveCharacterTextSplitter.__doc__

    # A smaller size for one call gives more chunks and leaves the instance as it was.
    words = maps([" ".join(["word"] * 400)])
    assert len(chunker.chunk(words, text_chunk_size=300, text_chunk_overlap=0)) > len(chunker.chunk(words))
    assert chunker.text_splitter.chunk_size == 1800


def public_classes():
    import importlib
    import pkgutil

    import qavo_vodoziv

    seen = {}
    for info in pkgutil.walk_packages(qavo_vodoziv.__path__, "qavo_vodoziv."):
        if "._" in info.name or info.name.startswith("qavo_vodoziv.platform"):
            continue
        try:
            module = importlib.import_module(info.name)
        except ImportError:
            continue
        for name in getattr(module, "__all__", []):
            value = getattr(module, name, None)
            if isinstance(value, type) and value.__module__.startswith("qavo_vodoziv"):
                seen[value] = name
    return seen


# Objects taken for wiring (an assessor, a loader, error types) are not handed back.
NOT_READ_BACK = {"assessor", "pymupdf_loader", "retryable_exceptions", "config"}


def test_every_public_class_lists_its_settings_and_reads_them_back():
    missing_doc, missing_attr = [], []
    for cls, name in public_classes().items():
        init_doc = getattr(cls.__dict__.get("__init__"), "__doc__", None) or ""
        first = init_doc.split("\n", 1)[0]
        if not first.startswith("__init__(self") or "**kwargs" in first:
            continue
        params = [p.split(":")[0].strip() for p in first[first.index(",") + 1:first.rindex(")")].split(",")
                  if ":" in p] if "," in first else []
        for param in params:
            if param not in (cls.__doc__ or ""):
                missing_doc.append(f"{name}.{param}")
        # Built with its defaults, a class shows each setting it was given.
        if all("=" in p for p in first[first.index("(") + 1:first.rindex(")")].split(",")[1:]):
            try:
                obj = cls()
            except Exception:
                continue
            # Some classes name the attribute of a setting "default_<setting>": the value a call
            # uses when it does not give its own.
            missing_attr += [f"{name}.{p}" for p in params
                             if not hasattr(obj, p) and not hasattr(obj, "default_" + p) and p not in NOT_READ_BACK]
    assert not missing_doc, missing_doc
    assert not missing_attr, missing_attr


# ---- store keywords and messages -------------------------------------------------------------------

def test_a_missing_store_keyword_says_what_it_holds():
    with pytest.raises(KeyError) as raised:
        FulltextDBIndexer().index_file_chunks(maps(["x"]), "f", db_config={})
    text = str(raised.value)
    assert "db_engine is a required keyword argument" in text and "'sqlite'" in text and "'chroma'" in text
    with pytest.raises(KeyError, match="db_config is a required keyword argument"):
        FulltextDBIndexer().get_chunk("c", "f", db_engine="sqlite")
    with pytest.raises(KeyError, match="em_invoker_kwargs is a required keyword argument"):
        VectorDBIndexer().get_chunk("c", "f", db_engine="sqlite", db_config={})


def test_mupdf_warnings_come_under_the_pdf_loaders_module(tmp_path, caplog):
    broken = bytearray(page_pdf())
    at = broken.rindex(b"startxref\n") + len(b"startxref\n")
    broken[at:at + 3] = b"999"  # the cross-reference table is not where the file says
    pdf = tmp_path / "broken.pdf"
    pdf.write_bytes(bytes(broken))
    with caplog.at_level(logging.WARNING):
        assert PyMuPDFLoader().load(pdf)
    names = {r.name for r in caplog.records if "MuPDF" in r.getMessage()}
    assert names and all(n.startswith("qavo_vodoziv.loader.pdf.") for n in names), names
    # What the README tells a user to do silences them.
    caplog.clear()
    logging.getLogger("qavo_vodoziv.loader.pdf").setLevel(logging.ERROR)
    try:
        with caplog.at_level(logging.WARNING):
            PyMuPDFLoader().load(pdf)
        assert not [r for r in caplog.records if "MuPDF" in r.getMessage()]
    finally:
        logging.getLogger("qavo_vodoziv.loader.pdf").setLevel(logging.NOTSET)


# ---- embedding factories -----------------------------------------------------------------------------

def test_a_local_embedding_function_serves_the_vector_indexer(tmp_path):
    class Local:
        def invoke(self, texts):
            return [[float(len(t)), float(t.count(" ")) + 1.0] for t in texts]

    embedding.register_em_invoker_provider("local", lambda model, credentials, config: Local())
    try:
        kw = {"em_invoker_kwargs": {"model_id": "local/lengths"}, "db_engine": "sqlite",
              "db_config": {"db_path": str(tmp_path / "v.db")}}
        chunks = StructuredElementChunker().chunk(maps(["short", "a somewhat longer text"]), file_id="f")
        assert VectorDBIndexer().index_file_chunks(chunks, "f", **kw)["success"] is True
    finally:
        embedding.unregister_em_invoker_provider("local")


def test_a_factory_that_does_not_fit_is_told_the_shape_expected(tmp_path):
    with pytest.raises(TypeError, match=r"takes \(model\); a factory is called as factory\(model, credentials, config\)"):
        embedding.register_em_invoker_provider("bad", lambda model: None)
    embedding.register_em_invoker_provider("noinvoke", lambda model, credentials, config: object())
    try:
        kw = {"em_invoker_kwargs": {"model_id": "noinvoke/m"}, "db_engine": "sqlite",
              "db_config": {"db_path": str(tmp_path / "v.db")}}
        with pytest.raises(TypeError, match=r"answered object, which has no invoke\(texts\)"):
            VectorDBIndexer().get_chunk("c", "f", **kw)
    finally:
        embedding.unregister_em_invoker_provider("noinvoke")


# ---- interpreter exit with a load in flight -----------------------------------------------------------

def test_interpreter_exit_with_loads_in_daemon_threads_does_not_abort(tmp_path):
    html = tmp_path / "big.html"
    html.write_text("<html><body>" + "".join(
        f"<p>paragraph {i} with <b>bold</b> text and <a href='x{i}'>a link</a></p>" for i in range(20000)) +
        "</body></html>")
    script = textwrap.dedent("""
        import sys, threading, time
        from qavo_vodoziv.loader.pdf import PyMuPDFLoader
        from qavo_vodoziv.loader.html import HTMLFlatLoader
        def work(load, source):
            while True:
                load(source)
        for load, source in [(PyMuPDFLoader().load, sys.argv[1]), (HTMLFlatLoader().load, sys.argv[2])]:
            for _ in range(2):
                threading.Thread(target=work, args=(load, source), daemon=True).start()
        time.sleep(float(sys.argv[3]))
    """)
    for pause in ("0.1", "0.2", "0.3", "0.5", "0.7"):
        run = subprocess.run([sys.executable, "-c", script, str(SAMPLE_PDF), str(html), pause],
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, (pause, run.returncode, run.stderr[-2000:])
        assert "terminate" not in run.stderr and "FATAL" not in run.stderr, run.stderr[-2000:]
