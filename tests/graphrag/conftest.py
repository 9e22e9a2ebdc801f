"""Fixtures of the graph-RAG store tests: element maps, and the Neo4j server that ctest's
fixture started (its HTTP address with the credentials, and its Bolt address)."""

import gc
import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
sys.path.insert(0, str(pathlib.Path(__file__).parent.parent / "python"))

from prerequisites import require  # noqa: E402


def chunk(chunk_id, text, file_id="f1", **extra):
    metadata = {"source": "notes.txt", "source_type": "txt", "loaded_datetime": "2024-01-01T00:00:00",
                "file_id": file_id, "chunk_id": chunk_id}
    metadata.update(extra)
    return {"text": text, "structure": "paragraph", "metadata": metadata}


@pytest.fixture(autouse=True)
def collect_leftovers():
    """Destroys what a test leaves behind (the graph libraries' pending worker tasks) when the
    test ends. Left to a later collection, their destructors can run in the middle of another
    test's first import of a module, where Python 3.11's import lock fails with a KeyError."""
    yield
    gc.collect()


@pytest.fixture
def make_chunk():
    return chunk


@pytest.fixture(scope="session")
def neo4j():
    """(bolt address, user, password) of the test server; a failure when there is none (a skip
    where QAVO_TESTS_ALLOW_MISSING=1)."""
    state = pathlib.Path(os.environ.get("QAVO_SERVER_STATE_DIR", "")) / "neo4j"
    require(os.environ.get("QAVO_SERVER_STATE_DIR"), "no Neo4j server: QAVO_SERVER_STATE_DIR is not set (run through ctest)")
    why_not = (state / "skip").read_text().strip() if (state / "skip").exists() else ""
    require(not why_not, why_not)
    require((state / "bolt_url").exists(), f"no Neo4j Bolt address in {state}")
    url = (state / "url").read_text().strip()
    credentials = url.split("//", 1)[1].split("@", 1)[0]
    user, password = credentials.split(":", 1)
    return (state / "bolt_url").read_text().strip(), user, password
