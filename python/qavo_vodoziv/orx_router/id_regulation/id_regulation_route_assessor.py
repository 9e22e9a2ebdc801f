"""Decides whether a regulation PDF can be read locally or needs the cloud PDF loader: a trial
load and parse, then five quality gates over the parsed elements."""

import re
from dataclasses import dataclass

from qavo_vodoziv._keywords import nearest_keyword, nearest_keywords
from qavo_vodoziv.orx_router.id_regulation.route_decision import RouteDecision
from qavo_vodoziv.utils.id_regulation_constants import STRUCTURAL_ANCHOR_STRUCTURES, RegulationStructure


@dataclass(frozen=True)
class RouteAssessorConfig:
    """Thresholds of the article-number gate."""

    max_article_step: int = 5
    min_trusted_run_length: int = 2
    min_trusted_set_size: int = 3


RouteAssessorConfig.__init__ = nearest_keyword(RouteAssessorConfig.__init__)  # type: ignore[method-assign]


@nearest_keywords
@dataclass(frozen=True)
class RouteAssessment:
    """The decision and the complete parse it was computed from."""

    decision: RouteDecision
    parsed_elements: list


_STRUCTURAL_SIGNAL_STRUCTURES = STRUCTURAL_ANCHOR_STRUCTURES - {RegulationStructure.ANNEX_HEADER}
_LEADING_INT_RE = re.compile(r"^\d+")

from qavo_vodoziv.parser.id_regulation.id_regulation_parser import RAZovivadidaVadadu  # noqa: E402,F401
from qavo_vodoziv._core.orx_router.id_regulation.id_regulation_route_assessor import (  # noqa: E402
    IDRegulationRouteAssessor,
)

__all__ = ["RouteAssessorConfig", "RouteAssessment", "IDRegulationRouteAssessor"]
