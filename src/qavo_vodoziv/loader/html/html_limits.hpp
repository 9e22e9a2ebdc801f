// Bounds on what one HTML page may expand to or cost, read from a load's keyword arguments of
// the same names. The defaults are far above what real pages need; a page past one of them
// fails with a LimitError naming the limit and its keyword, and nothing is cut quietly.
#pragma once

#include <string>
#include <string_view>

#include "qavo_vodoziv/keywords/limit_defaults.hpp"
#include "support/kwargs/limits.hpp"

namespace qavo_vodoziv::loader::html {

struct HtmlLimits {
    /// Elements nested in one another (keyword "max_depth"), on both HTML roads; at most
    /// `kDeepestPage`, as the nested tree crosses into Python on the native stack.
    long long max_depth = keywords::HtmlLimitDefaults::max_depth;
    static constexpr long long kDeepestPage = 10'000;
    /// Elements a flat load answers, or nodes of a nested tree (keyword "max_elements").
    long long max_elements = keywords::HtmlLimitDefaults::max_elements;
    /// Bytes of element text and metadata a load answers (keyword "max_output_bytes"); the
    /// walk may copy at most four times as much on its way.
    long long max_output_bytes = keywords::HtmlLimitDefaults::max_output_bytes;
    /// Grid positions (rows times columns) of one table, spans laid out (keyword "max_table_cells").
    long long max_table_cells = keywords::HtmlLimitDefaults::max_table_cells;
    /// Attributes of one element (keyword "max_attributes"): the HTML parser checks each new
    /// attribute against all earlier ones of its element.
    long long max_attributes = keywords::HtmlLimitDefaults::max_attributes;
    /// Pixels of one rasterised SVG drawing, and of any picture embedded in it (keyword
    /// "max_svg_pixels").
    long long max_svg_pixels = keywords::HtmlLimitDefaults::max_svg_pixels;
    /// Elements of one SVG drawing (keyword "max_svg_elements").
    long long max_svg_elements = keywords::HtmlLimitDefaults::max_svg_elements;
    /// Filter primitives of one SVG drawing (keyword "max_svg_filter_primitives"): each one
    /// works over the whole drawing.
    long long max_svg_filter_primitives = keywords::HtmlLimitDefaults::max_svg_filter_primitives;
    /// Work of rasterising one SVG drawing (keyword "max_svg_work"): the elements it may paint
    /// (a `use` counting what it repeats) times its pixels, as each of them may cover the
    /// whole drawing. Bounds the time a drawing of many large, translucent shapes takes.
    long long max_svg_work = keywords::HtmlLimitDefaults::max_svg_work;

    /// The defaults, with any of the keywords given as a positive integer in their place.
    static HtmlLimits from_kwargs(const qavo::support::Kwargs& kwargs);
};

using qavo::support::limits::LimitError;
using qavo::support::limits::throw_limit;

/// The most attributes any start tag of `html` holds, read as an HTML tokenizer reads tags
/// (comments, and the raw text of script, style and the like, skipped). Linear in the text.
size_t max_attributes_per_tag(std::string_view html);

/// LimitError when a start tag of `html` holds more attributes than `limits` allow; call
/// before parsing.
void check_attributes(std::string_view html, const std::string& page, const HtmlLimits& limits);

}  // namespace qavo_vodoziv::loader::html
