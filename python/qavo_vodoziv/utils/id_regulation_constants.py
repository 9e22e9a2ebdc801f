"""Shared vocabulary of the regulation stages: structure tags, metadata keys, amendment and graph
vocabulary, number words, months, limits and the named patterns (Python ``re`` objects built from
the library's own pattern texts and flags).

A few patterns read what the text layers of real regulations print, where the plain form of the
pattern misreads it:

* ``TENTANG_RE`` (its stop phrases), the closing formulas ``DITETAPKAN_RE``, ``DISAHKAN_RE``,
  ``DIUNDANGKAN_RE``, ``ISSUANCE_RE`` and ``EFFECTIVE_DATE_RE`` take any white space between their
  words ("pada tanggal  7 Oktober 2013", a date on the next line);
* ``LEGAL_BASIS_BLOCK_RE`` also ends at "MEMUTUSKAN" set with its letters spaced apart
  ("M E M U T U S K A N");
* a cited "Undang-Undang" may be broken at its hyphen ("Undang- Undang"), in
  ``REGULATION_CITATION_RE``, ``REVOCATION_ITEM_SPLIT_RE`` and ``AMENDMENT_DECLARATION_RE``, and a
  cited number's segments may hold hyphens ("01/Ka-BAPETEN/V-99");
* ``CITATION_ARTICLE_RE`` ends the article number at a word boundary, so that "Pasal 12 ayat (1)"
  is no citation of Pasal 1.
"""

import re
from enum import StrEnum
from types import MappingProxyType

from qavo_vodoziv._core.utils import id_regulation_constants as _core

_ENUMS = _core.ENUMS

RegulationStructure = StrEnum("RegulationStructure", _ENUMS["RegulationStructure"], module=__name__)
RegulationParserMetadataKey = StrEnum(
    "RegulationParserMetadataKey", _ENUMS["RegulationParserMetadataKey"], module=__name__
)
AmendmentOperation = StrEnum("AmendmentOperation", _ENUMS["AmendmentOperation"], module=__name__)
AmendmentGroupLevel = StrEnum("AmendmentGroupLevel", _ENUMS["AmendmentGroupLevel"], module=__name__)
CitationType = StrEnum("CitationType", _ENUMS["CitationType"], module=__name__)
VersionType = StrEnum("VersionType", _ENUMS["VersionType"], module=__name__)
NodeLabel = StrEnum("NodeLabel", _ENUMS["NodeLabel"], module=__name__)
RelationType = StrEnum("RelationType", _ENUMS["RelationType"], module=__name__)

RegulationStructure.__doc__ = (
    "The structure tag of one element of a regulation: front matter, the headers and titles of chapters, "
    "parts, paragraphs and subparagraphs, article, point, decision-clause and instruction headers, body, the "
    "amendment items of an amending article, the elucidation, the enactment tail and the annexes."
)
RegulationParserMetadataKey.__doc__ = (
    "The metadata keys the regulation parser writes on every element: the structure tag and the structural "
    "keys (chapter to article, amendment item and targeted group, annex, point, clause and instruction "
    "numbers), then the document-level keys of the regulation (title, number, year, type, dates, ...)."
)
AmendmentOperation.__doc__ = "What an amendment item does to its target: update, insert or delete."
AmendmentGroupLevel.__doc__ = "The level of a group an amendment item targets: chapter, part, paragraph or subparagraph."
CitationType.__doc__ = "The kind of a citation a chunk makes: within the same regulation (intra)."
VersionType.__doc__ = "The state of an article version in the regulation graph: original, amended or repealed."
NodeLabel.__doc__ = "The node labels of the regulation knowledge graph (Regulation, Chapter, Part, Article, ...)."
RelationType.__doc__ = "The relationship types of the regulation knowledge graph (AMENDS, REVOKES, CITES, ...)."


def _structural_keys(cls):
    """The members after STRUCTURE and before TITLE, in declaration order."""
    return tuple(cls(value) for value in _core.STRUCTURAL_METADATA_KEYS)


RegulationParserMetadataKey.structural_keys = classmethod(_structural_keys)

# The tag sets, keys, tables, words and limits, as the library holds them.
DOCUMENT_TAIL_STRUCTURES = frozenset(RegulationStructure(v) for v in _core.DOCUMENT_TAIL_STRUCTURES)
STRUCTURAL_ANCHOR_STRUCTURES = frozenset(RegulationStructure(v) for v in _core.STRUCTURAL_ANCHOR_STRUCTURES)
STRUCTURAL_METADATA_KEYS = RegulationParserMetadataKey.structural_keys()

AMENDMENT_ITEM_NUMBER_KEY = _core.AMENDMENT_ITEM_NUMBER_KEY
OPERATION_KEY = _core.OPERATION_KEY
TARGET_ARTICLE_NUMBER_KEY = _core.TARGET_ARTICLE_NUMBER_KEY
CHUNK_ELEMENT_JSON_KEY = _core.CHUNK_ELEMENT_JSON_KEY
CHUNK_ORDER_KEY = _core.CHUNK_ORDER_KEY
AMENDMENT_GROUP_EXTRAS_KEYS = _core.AMENDMENT_GROUP_EXTRAS_KEYS

OPERATION_MAP = MappingProxyType({verb: AmendmentOperation(op) for verb, op in _core.OPERATIONS})
GROUP_LEVEL_DEPTH = MappingProxyType({AmendmentGroupLevel(level): depth for level, depth in _core.GROUP_LEVEL_DEPTH})
OWNED_RELATION_TYPES = frozenset(RelationType(v) for v in _core.OWNED_RELATION_TYPES)
POINT_MARKER_KIND = _core.POINT_MARKER_KIND
ORDINAL_MARKER_KIND = _core.ORDINAL_MARKER_KIND

INDONESIAN_NUMBER_MAP = MappingProxyType(dict(_core.NUMBER_WORDS))
FIRST_ORDINAL_WORD = _core.FIRST_ORDINAL_WORD
MONTH_ID = MappingProxyType(dict(_core.MONTHS))
MIN_LIST_RUN = _core.MIN_LIST_RUN
MAX_MARKER_GAP = _core.MAX_MARKER_GAP
EFFECTIVE_DATE_ESTABLISHED_INDEX = _core.EFFECTIVE_DATE_ESTABLISHED_INDEX

# Pieces (plain strings) and the named patterns, compiled once.
for _name, _text in _core.PIECES:
    globals()[_name] = _text
for _name, _text, _flags in _core.PATTERNS:
    globals()[_name] = re.compile(_text, _flags)
INSERT_SECTION_HEADER_RES = tuple(re.compile(_text, _flags) for _text, _flags in _core.INSERT_SECTION_HEADER_PATTERNS)
del _name, _text, _flags

__all__ = [
    "RegulationStructure",
    "RegulationParserMetadataKey",
    "AmendmentOperation",
    "AmendmentGroupLevel",
    "CitationType",
    "VersionType",
    "NodeLabel",
    "RelationType",
    "DOCUMENT_TAIL_STRUCTURES",
    "STRUCTURAL_ANCHOR_STRUCTURES",
    "STRUCTURAL_METADATA_KEYS",
    "AMENDMENT_ITEM_NUMBER_KEY",
    "OPERATION_KEY",
    "TARGET_ARTICLE_NUMBER_KEY",
    "CHUNK_ELEMENT_JSON_KEY",
    "CHUNK_ORDER_KEY",
    "AMENDMENT_GROUP_EXTRAS_KEYS",
    "OPERATION_MAP",
    "GROUP_LEVEL_DEPTH",
    "OWNED_RELATION_TYPES",
    "POINT_MARKER_KIND",
    "ORDINAL_MARKER_KIND",
    "INDONESIAN_NUMBER_MAP",
    "FIRST_ORDINAL_WORD",
    "MONTH_ID",
    "MIN_LIST_RUN",
    "MAX_MARKER_GAP",
    "EFFECTIVE_DATE_ESTABLISHED_INDEX",
    "INSERT_SECTION_HEADER_RES",
    *(name for name, _ in _core.PIECES if not name.startswith("_")),
    *(name for name, _, _ in _core.PATTERNS),
]
