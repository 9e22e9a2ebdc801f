"""The records that carry one regulation chunk: clause, citation, chunk metadata, chunk."""

from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

from qavo_vodoziv.utils.id_regulation_constants import AmendmentOperation, CitationType
from qavo_vodoziv._keywords import nearest_keywords


@nearest_keywords
@dataclass
class ClauseData:
    """One numbered clause of an article: its number as written ("1", "2a") and its text."""

    clause_number: str
    text: str


@nearest_keywords
@dataclass
class CitationData:
    """A reference the chunk's text makes to an article (and clause) of the same regulation: the kind,
    the text as written, the cited article and clause, and the clause of the chunk that cites."""

    citation_type: CitationType
    raw: str
    article: Optional[str]
    clause: Optional[str]
    source_clause: Optional[str] = None


@nearest_keywords
@dataclass
class ChunkArticleMetadata:
    """Where a chunk stands in its regulation: chapter, part, paragraph, subparagraph and article with
    their titles, the page, the clauses, the section type (front matter, body, closing, elucidation or annex), the amendment
    item it belongs to (number, operation, target article and targeted group), the annex number, the
    citations it makes and its positions on the pages."""

    chapter_number: Optional[str]
    chapter_title: Optional[str]
    part_number: Optional[str]
    part_title: Optional[str]
    paragraph_number: Optional[str]
    paragraph_title: Optional[str]
    subparagraph_number: Optional[str]
    subparagraph_title: Optional[str]
    article_number: Optional[str]
    page: Optional[int]
    clauses: List[ClauseData]
    section_type: str
    amendment_item_number: Optional[int] = None
    operation: Optional[AmendmentOperation] = None
    target_article_number: Optional[str] = None
    amendment_group_level: Optional[str] = None
    amendment_group_number: Optional[str] = None
    amendment_group_title: Optional[str] = None
    amendment_group_parent_chapter_number: Optional[str] = None
    amendment_group_parent_part_number: Optional[str] = None
    amendment_group_parent_paragraph_number: Optional[str] = None
    annex_number: Optional[str] = None
    citations: List[CitationData] = field(default_factory=list)
    position: List[Dict[str, Any]] = field(default_factory=list)


@nearest_keywords
@dataclass
class RegulationChunk:
    """One chunk of a regulation as the chunker builds it: the text, the regulation's metadata record,
    the chunk's place in the regulation (`ChunkArticleMetadata`) and, for an article split into
    several chunks, the index of this part."""

    text: str
    regulation_metadata: Any
    metadata: ChunkArticleMetadata
    sub_chunk_index: Optional[int] = None


__all__ = ["ClauseData", "CitationData", "ChunkArticleMetadata", "RegulationChunk"]
