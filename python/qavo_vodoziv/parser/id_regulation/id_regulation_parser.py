"""The regulation parser stage: every element of a loaded regulation tagged with its legal
structure and the regulation's document-level metadata."""

from qavo_vodoziv._core.parser.id_regulation.id_regulation_parser import RAZovivadidaVadadu

__all__ = ["RAZovivadidaVadadu"]
