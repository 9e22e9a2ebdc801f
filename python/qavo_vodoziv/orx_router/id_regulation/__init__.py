"""Indonesian regulation document router package."""

from qavo_vodoziv.orx_router.id_regulation.id_regulation_chunker_router import IDRegulationChunkerRouter
from qavo_vodoziv.orx_router.id_regulation.id_regulation_loader_router import (
    ROUTE_DECISION_KEY,  # noqa: F401
    IDRegulationLoaderRouter,
)

__all__ = ["IDRegulationChunkerRouter", "IDRegulationLoaderRouter"]
