"""Citations of articles and clauses of the same regulation inside a chunk."""

from typing import List

from qavo_vodoziv._core.chunker.id_regulation._core import extract_citations as _extract_citations
from qavo_vodoziv.chunker.id_regulation.models import CitationData, ClauseData
from qavo_vodoziv.utils.id_regulation_constants import CitationType


def extract_citations(text: str, clauses: List[ClauseData]) -> List[CitationData]:
    found = _extract_citations(text, [(c.clause_number, c.text) for c in clauses])
    return [CitationData(CitationType.INTRA, raw, article, clause, source) for raw, article, clause, source in found]


__all__ = ["extract_citations"]
