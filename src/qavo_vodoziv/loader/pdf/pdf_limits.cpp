// Bounds on the work of one PDF (see pdf_limits.hpp).
#include "qavo_vodoziv/loader/pdf/pdf_limits.hpp"

#include "support/kwargs/limits.hpp"

namespace qavo_vodoziv::loader::pdf {

using qavo::support::limits::read_limit;

// Each limit keeps its default unless its keyword is given; read_limit checks and stores the
// value.
PdfLimits PdfLimits::from_kwargs(const qavo::support::Kwargs& kwargs) {
    PdfLimits out;
    read_limit(kwargs, "max_pages", out.max_pages);
    read_limit(kwargs, "max_draw_operations", out.max_draw_operations);
    read_limit(kwargs, "max_glyphs", out.max_glyphs);
    read_limit(kwargs, "max_pixels", out.max_pixels);
    read_limit(kwargs, "max_layout_comparisons", out.max_layout_comparisons);
    return out;
}

// Example: file "a.pdf", keyword max_pages and limit 100 give "Cannot load 'a.pdf': <what> (limit
// max_pages=100; pass a larger max_pages to allow it)".
void throw_limit(const std::string& file, const std::string& what, const std::string& keyword, long long limit) {
    throw PdfLimitError("Cannot load '" + file + "': " + what + " (limit " + keyword + "=" + std::to_string(limit) +
                        "; pass a larger " + keyword + " to allow it)");
}

}  // namespace qavo_vodoziv::loader::pdf
