"""Housekeeping: the contract."""

from qavo_vodoziv.housekeeping.base_housekeeping import BaseHouseKeeping

__all__ = ["BaseHouseKeeping"]
