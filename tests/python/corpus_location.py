"""Where the tests find the corpus of real documents, and what a test that reads it says when it is
not there. Without pytest, so that the oracle comparisons (tests/oracles) use it too."""
import os

#: The real documents beside the project (../shared/corpus), or the folder QAVO_CORPUS_DIR names.
CORPUS = os.environ.get("QAVO_CORPUS_DIR") or os.path.normpath(os.path.join(
    os.environ.get("QAVO_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."),
    "..", "shared", "corpus"))

#: What a test that reads the corpus says when it is not there.
NO_CORPUS = (f"the corpus is not at {CORPUS}: it must be beside the project (or named by QAVO_CORPUS_DIR); "
             "see docs/building.md")


def corpus_present():
    """Whether the corpus is there: a folder that holds something."""
    return os.path.isdir(CORPUS) and bool(os.listdir(CORPUS))
