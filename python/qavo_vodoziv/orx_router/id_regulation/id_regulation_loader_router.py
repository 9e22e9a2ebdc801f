"""Routes a regulation PDF to the local or the cloud regulation loader by a trial parse."""

from qavo_vodoziv.orx_router.loader_router import LoaderRouter  # noqa: F401  (the base is bound first)
from qavo_vodoziv._core.orx_router.id_regulation.id_regulation_loader_router import (
    ROUTE_DECISION_KEY,
    IDRegulationLoaderRouter,
)

__all__ = ["IDRegulationLoaderRouter", "ROUTE_DECISION_KEY"]
