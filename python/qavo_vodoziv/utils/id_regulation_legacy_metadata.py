"""Backward-compatible read of the superseded single-valued amended-regulation key: the current
list key wins when present; a value found only under the old key is used with a
``DeprecationWarning`` on every read and a warning log line once per key per process."""

import logging

from qavo_vodoziv._core.utils.id_regulation_legacy_metadata import read_amends_regulations

logger = logging.getLogger(__name__)

__all__ = ["read_amends_regulations"]
