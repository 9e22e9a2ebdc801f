"""qavo_vodoziv: documents into elements, chunks and search indexes.

Importing the package loads nothing; import the subpackage you need
(``qavo_vodoziv.loader.pdf``, ``qavo_vodoziv.chunker.table``, ...).
"""

__version__ = "0.1.0"
__all__ = ["UnusedKeywordWarning"]


class UnusedKeywordWarning(UserWarning):
    """A keyword argument that no stage of a call reads. The call accepts it and hands it on, as
    every stage operation does with keywords it does not use, and tells it once per line of the
    caller, with the name it comes nearest to ("... got a keyword argument 'max_page' that it does
    not read. Did you mean 'max_pages'?"). ``warnings.simplefilter("error", UnusedKeywordWarning)``
    makes it an error; ``"ignore"`` silences it."""
