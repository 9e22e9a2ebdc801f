"""The records that carry one regulation chunk: clause, citation, chunk metadata, chunk."""

from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

from qavo_vodoziv.utils.id_regulation_constants import AmendmentOperation, CitationType


@dataclass
class ClauseData:
    clause_number: str
    text: str


@dataclass
class CitationData:
    citation_type: CitationType
    raw: str
    article: Optional[str]
    clause: Optional[str]
    source_clause: Optional[str] = None


@dataclass
class ChunkArticleMetadata:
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


@dataclass
class RegulationChunk:
    text: str
    regulation_metadata: Any
    metadata: ChunkArticleMetadata
    sub_chunk_index: Optional[int] = None


__all__ = ["ClauseData", "CitationData", "ChunkArticleMetadata", "RegulationChunk"]
