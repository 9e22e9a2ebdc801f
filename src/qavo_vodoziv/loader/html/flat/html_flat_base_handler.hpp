// Where the flat HTML walk stops: text runs, removed page parts and the leaf tags (line
// breaks, images, inline SVG, audio, video, frames, embedded objects, inputs), each turned
// into at most one element.
#pragma once

#include <functional>
#include <string>

#include "qavo_vodoziv/loader/html/detail/html_tree.hpp"
#include "qavo_vodoziv/loader/html/flat/detail/flat_item.hpp"
#include "qavo_vodoziv/loader/html/utils/removed_components.hpp"

namespace qavo_vodoziv::loader::html::flat {

using utils::RemovedComponents;

/// Whether SVG drawings can be rasterised (built with librsvg).
extern const bool CAIROSVG_AVAILABLE;


/// Whether the walk stops at `node`: nothing, a text node, a removed part or a leaf tag.
bool is_base_element(const html::detail::HtmlNode* node, const RemovedComponents* removed_components);

/// The elements of a base element: none or one.
detail::FlatItems handle_base_element(const html::detail::HtmlTree& page, const html::detail::HtmlNode* node,
                                      const detail::PageHead& head, detail::WalkBudget& budget,
                                      const RemovedComponents* removed_components);

/// The handler of a leaf tag, or an empty function.
using BaseHandler = std::function<detail::FlatItems(const html::detail::HtmlTree&, const html::detail::HtmlNode*,
                                                    const detail::PageHead&, detail::WalkBudget&)>;
BaseHandler get_handler(const std::string& tag);

/// A text element with the head metadata only.
detail::FlatItem _create_text_dict(std::string message);

/// Rasterises SVG markup to PNG bytes (librsvg). Throws on markup it cannot draw, and
/// LimitError (naming `page`) on a drawing of more pixels than `limits.max_svg_pixels` or
/// more work than `limits.max_svg_work`.
std::string svg2png(const std::string& svg_markup, const HtmlLimits& limits = {}, const std::string& page = "result");

/// Puts `MINGW_BIN_PATH` (or the MSYS2 default) in front of PATH and among the DLL folders
/// when it exists. Only on Windows; elsewhere nothing changes.
void setup_mingw_path_for_cairosvg();

}  // namespace qavo_vodoziv::loader::html::flat
