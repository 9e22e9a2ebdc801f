"""Which chunker an element list goes to: the regulation chunker or the generic one."""

import logging

from qavo_vodoziv._core.orx_router.id_regulation.id_regulation_chunker_router import IDRegulationChunkerRouter

IDRegulationChunkerRouter.logger = logging.getLogger("IDRegulationChunkerRouter")

__all__ = ["IDRegulationChunkerRouter"]
