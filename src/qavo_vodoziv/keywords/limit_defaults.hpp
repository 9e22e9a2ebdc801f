// The defaults of the PDF and HTML loaders' limits, beside the keyword table that shows them and
// below the loaders that apply them.
#pragma once

namespace qavo_vodoziv::keywords {

/// The defaults of `pdf::PdfLimits` (loader/pdf/pdf_limits.hpp), member for member.
struct PdfLimitDefaults {
    static constexpr long long max_pages = 100000;
    static constexpr long long max_draw_operations = 1000000;
    static constexpr long long max_glyphs = 2000000;
    static constexpr long long max_pixels = 178956970;
    static constexpr long long max_layout_comparisons = 200000000;
};

/// The defaults of `html::HtmlLimits` (loader/html/html_limits.hpp), member for member.
struct HtmlLimitDefaults {
    static constexpr long long max_depth = 4096;
    static constexpr long long max_elements = 1'000'000;
    static constexpr long long max_output_bytes = 64LL << 20;
    static constexpr long long max_table_cells = 1'000'000;
    static constexpr long long max_attributes = 1000;
    static constexpr long long max_svg_pixels = 16'000'000;
    static constexpr long long max_svg_elements = 100'000;
    static constexpr long long max_svg_filter_primitives = 100;
    static constexpr long long max_svg_work = 10'000'000'000;
};

}  // namespace qavo_vodoziv::keywords
