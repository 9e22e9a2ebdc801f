"""Traces of a damaged text layer in a trial parse of a regulation PDF."""

from qavo_vodoziv._core.orx_router.id_regulation.id_regulation_corruption_checker import (
    classify_glued_pasal,
    find_corruption,
    match_scan_error_keyword,
)

__all__ = ["find_corruption", "classify_glued_pasal", "match_scan_error_keyword"]
