"""Legislation-type codes and the document-level regulation metadata record."""

from dataclasses import dataclass, field
from datetime import date as _date
from enum import StrEnum
from types import MappingProxyType

from qavo_vodoziv._core.parser.id_regulation import models as _core
from qavo_vodoziv._core.utils.id_regulation_constants import ENUMS as _ENUMS
from qavo_vodoziv._keywords import nearest_keywords

LegislationType = StrEnum("LegislationType", _ENUMS["LegislationType"], module=__name__)
LegislationType.__doc__ = (
    "The kind of a regulation by its legislation type code (law, government or presidential regulation, "
    "ministerial or agency regulation, decision, instruction, circular, ...), and UNKNOWN."
)

UNKNOWN_REGULATION_NUMBER = _core.UNKNOWN_REGULATION_NUMBER

port_legacy_legislation_type = _core.port_legacy_legislation_type
port_legacy_regulation_id = _core.port_legacy_regulation_id
_LEGACY_PERMEN_MINISTRIES = MappingProxyType(_core._LEGACY_PERMEN_MINISTRIES)
_LEGACY_PERMEN_ID_PREFIXES = _core._LEGACY_PERMEN_ID_PREFIXES
_port_legacy_regulation_ids = _core._port_legacy_regulation_ids
_parse_iso_date = _core._parse_iso_date


def _legislation_type(code):
    """A member for a known code, the code text itself otherwise."""
    try:
        return LegislationType(code)
    except ValueError:
        return code


@nearest_keywords
@dataclass
class RAZovivadidaVadaduMetadata:
    """Everything about a regulation that its full text alone tells."""

    title: str = ""
    regulation_number: str = UNKNOWN_REGULATION_NUMBER
    year: int = 0
    is_amendment: bool = False
    legislation_type: LegislationType | str = LegislationType.UNKNOWN
    legislation_sub_type: str | None = None
    about: str = ""
    date: _date | None = None
    enacted_on: _date | None = None
    effective_date: _date | None = None
    amends_regulations: list[str] = field(default_factory=list)
    revokes_regulations: list[str] = field(default_factory=list)
    legal_bases: list[str] = field(default_factory=list)
    regulation_id: str | None = None
    version_tag: str | None = None

    @classmethod
    def from_element_metadata(cls, meta):
        """The record stamped on an element, with retired codes and ids ported."""
        fields = _core.from_element_metadata(meta)
        fields["legislation_type"] = _legislation_type(fields["legislation_type"])
        return cls(**fields)


__all__ = [
    "LegislationType",
    "UNKNOWN_REGULATION_NUMBER",
    "RAZovivadidaVadaduMetadata",
    "port_legacy_legislation_type",
    "port_legacy_regulation_id",
]
