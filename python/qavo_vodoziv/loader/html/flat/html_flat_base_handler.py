"""The flat walk's base elements: whether SVG drawings can be rasterised, and the search-path set-up."""

from qavo_vodoziv._core.loader.html.flat.html_flat_base_handler import (
    CAIROSVG_AVAILABLE,
    setup_mingw_path_for_cairosvg,
    svg2png,
)

__all__ = ["CAIROSVG_AVAILABLE", "setup_mingw_path_for_cairosvg", "svg2png"]
