"""Indonesian regulation document chunker package."""

from qavo_vodoziv.chunker.id_regulation.id_regulation_chunker import IDRegulationChunker

__all__ = ["IDRegulationChunker"]
