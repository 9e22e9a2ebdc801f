"""The routing verdict for one regulation PDF: the loader to use next, the reason codes behind
that choice and the gate metrics. Its map form holds only JSON values, so that it can cross a
job queue between the routing step and the loading step."""

import copy
from dataclasses import dataclass, field
from enum import StrEnum

from qavo_vodoziv.model.loader_type import LoaderType
from qavo_vodoziv._keywords import nearest_keywords


class RouteReason(StrEnum):
    """Why a regulation PDF goes to the cloud PDF loader."""

    NO_STRUCTURAL_SIGNAL = "no_structural_signal"
    LEGISLATION_TYPE_UNKNOWN = "legislation_type_unknown"
    IS_AMENDMENT = "is_amendment"
    CORRUPTION_CORRUPTED_CHAPTERS = "corruption_corrupted_chapters"
    CORRUPTION_CHAPTER_GAPS = "corruption_chapter_gaps"
    CORRUPTION_GLUED_PASAL_ROMAN = "corruption_glued_pasal_roman"
    CORRUPTION_GLUED_PASAL_NUMERAL = "corruption_glued_pasal_numeral"
    CORRUPTION_KEYWORD_SCAN_ERROR = "corruption_keyword_scan_error"
    CORRUPTION_CORRUPT_TITLE_CHARS = "corruption_corrupt_title_chars"
    ARTICLE_NUMBER_GAPS = "article_number_gaps"
    ASSESSOR_ERROR = "assessor_error"


@nearest_keywords
@dataclass(frozen=True)
class RouteDecision:
    """The loader a regulation PDF should use next, with the reasons and the gate metrics."""

    route: LoaderType
    reasons: list = field(default_factory=list)
    metrics: dict = field(default_factory=dict)

    def to_dict(self) -> dict:
        """A new plain map {"route", "reasons", "metrics"}; changing it never changes the decision."""
        return {"route": self.route, "reasons": list(self.reasons), "metrics": copy.deepcopy(self.metrics)}


__all__ = ["RouteReason", "RouteDecision"]
