"""What the Python tests need beside the package: the corpus beside the project, and the programs
and libraries that scripts/setup installs or fetches.

A missing corpus file fails the test that reads it (the corpus is beside every checkout and in
CI). A missing prerequisite fails the test too, or skips it where QAVO_TESTS_ALLOW_MISSING=1 says
so: no run passes without the checks it was meant to make.
"""
import os

import pytest

from corpus_location import CORPUS, NO_CORPUS, corpus_present


def corpus_file(*parts):
    """The path of a corpus file (parts of its path below the corpus); fails the test when it is
    missing, or the whole corpus is."""
    if not corpus_present():
        pytest.fail(NO_CORPUS)
    path = os.path.join(CORPUS, *parts)
    if not os.path.exists(path):
        pytest.fail(f"the corpus has no {os.path.join(*parts)} (in {CORPUS})")
    return path


def require(present, what):
    """Fails the test when `present` is false, saying `what` is missing (skips it where
    QAVO_TESTS_ALLOW_MISSING=1)."""
    if present:
        return
    if os.environ.get("QAVO_TESTS_ALLOW_MISSING") == "1":
        pytest.skip(what)
    pytest.fail(f"{what} (scripts/setup provides it; QAVO_TESTS_ALLOW_MISSING=1 skips such tests)")
