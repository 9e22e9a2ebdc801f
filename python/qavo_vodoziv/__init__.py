"""qavo_vodoziv: documents into elements, chunks and search indexes.

Importing the package loads nothing; import the subpackage you need
(``qavo_vodoziv.loader.pdf``, ``qavo_vodoziv.chunker.table``, ...).
"""

__version__ = "0.1.0"
