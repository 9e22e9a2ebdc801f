"""The nested tree walk and the handlers of base elements (a node is given as its markup)."""

from qavo_vodoziv._core.loader.html.nested.html_nested_base_handler import (
    _handle_br,
    _handle_embed,
    _handle_iframe,
    _handle_img,
    _handle_input,
    _handle_media,
    _handle_svg,
    _handle_table,
    create_text_dict,
    get_element_content,
    get_handler,
    handle_base_element,
    is_base_element,
)

__all__ = ["get_element_content", "is_base_element", "handle_base_element", "get_handler", "create_text_dict"]
