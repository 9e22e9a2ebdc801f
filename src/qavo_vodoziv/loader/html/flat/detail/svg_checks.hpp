// What an inline SVG drawing may cost before it is rasterised: its elements, its filter
// primitives and the pictures embedded in it as data addresses, whose size is read from their
// headers (never decoded here).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <libxml/tree.h>

#include "qavo_vodoziv/loader/html/html_limits.hpp"

namespace qavo_vodoziv::loader::html::flat::detail {

/// (width, height) of a PNG, JPEG, GIF, BMP, WebP or TIFF picture from its header; nullopt for
/// anything else or a header too short to tell.
std::optional<std::pair<unsigned long long, unsigned long long>> picture_size(std::string_view bytes);

/// LimitError when the drawing rooted at `svg` has more elements or filter primitives than
/// `limits` allow, or embeds a picture of more pixels; ValueError (a drawing that is not
/// rasterised) for an embedded picture whose size cannot be read.
void check_svg(const xmlNode* svg, const HtmlLimits& limits, const std::string& page);

/// How many elements rasterising the SVG markup may paint, each of them possibly over the
/// whole drawing: every element once, and each `use` or entity reference once more for every
/// element it repeats (the count saturates near 2^62). No entity is read from outside the
/// markup. Markup that does not parse counts what could be read of it.
unsigned long long svg_paint_count(std::string_view markup);

}  // namespace qavo_vodoziv::loader::html::flat::detail
