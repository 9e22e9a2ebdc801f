"""The flat walk's base elements: where the walk stops, the leaf tags' handlers, whether SVG
drawings can be rasterised, and the search-path set-up."""

from qavo_vodoziv._core.loader.html.flat.html_flat_base_handler import (
    CAIROSVG_AVAILABLE,
    _handle_br,
    _handle_embed,
    _handle_iframe,
    _handle_img,
    _handle_input,
    _handle_media,
    _handle_svg,
    get_handler,
    handle_base_element,
    is_base_element,
    setup_mingw_path_for_cairosvg,
    svg2png,
)

__all__ = ["CAIROSVG_AVAILABLE", "is_base_element", "handle_base_element", "get_handler",
           "setup_mingw_path_for_cairosvg", "svg2png"]
