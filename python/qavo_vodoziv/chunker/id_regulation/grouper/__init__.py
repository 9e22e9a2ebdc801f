"""Regulation groupers and their shared utilities."""

from qavo_vodoziv.chunker.id_regulation.grouper.utils import ELEMENT_JOIN_SEPARATOR, extract_clauses

__all__ = ["ELEMENT_JOIN_SEPARATOR", "extract_clauses"]
