// Bounds on the work one PDF can make a loader do, so that a small hostile file (forms
// that call each other fanned out, a page of a square kilometre, one picture drawn a
// thousand times, a page count of two billion) gets a clear error instead of exhausting
// memory or time. A load's keyword arguments of the same names raise or lower them.
#pragma once

#include <new>
#include <string>

#include "qavo_vodoziv/keywords/limit_defaults.hpp"
#include "support/core/errors.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::loader::pdf {

struct PdfLimits {
    /// Pages read from one document (keyword "max_pages").
    long long max_pages = keywords::PdfLimitDefaults::max_pages;
    /// Drawing operations of one page, those of its forms, patterns and annotations
    /// included: each glyph run, path, image, clip, group or mask counts once
    /// (keyword "max_draw_operations").
    long long max_draw_operations = keywords::PdfLimitDefaults::max_draw_operations;
    /// Glyphs drawn on one page, those of its forms, patterns and annotations included
    /// (keyword "max_glyphs"): one text run of a few bytes, inflated, can show millions.
    long long max_glyphs = keywords::PdfLimitDefaults::max_glyphs;
    /// Pixels of one raster a loader makes: a page image, or a picture decoded (as large as
    /// its data ask the decoder for: a JBIG2 page of a small picture can be huge) or redrawn;
    /// the pictures one page decodes or draws come to at most eight times it together
    /// (keyword "max_pixels"). The default is twice Pillow's decompression-bomb threshold,
    /// where Pillow itself refuses an image.
    long long max_pixels = keywords::PdfLimitDefaults::max_pixels;
    /// Pairs of text lines the layout analysis compares on one page while it groups lines
    /// into boxes (keyword "max_layout_comparisons"): text drawn over itself makes every
    /// line a neighbour of every other.
    long long max_layout_comparisons = keywords::PdfLimitDefaults::max_layout_comparisons;

    /// The defaults, with any of these keywords given as a positive integer in their
    /// place (TypeError / ValueError for another value).
    static PdfLimits from_kwargs(const qavo::support::Kwargs& kwargs);

    bool operator==(const PdfLimits&) const = default;
};

/// A document that would go past one of the limits (raised to Python as ValueError). The
/// text names the file, what it asked for, the limit and the keyword that raises it.
class PdfLimitError : public qavo::support::ValueError {
public:
    using ValueError::ValueError;
};

/// Memory ran out while a page was read (raised to Python as MemoryError, naming the file
/// and the page) instead of a bare std::bad_alloc.
class PdfMemoryError : public qavo::support::Error {
public:
    using Error::Error;
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::MemoryError; }
};

/// Runs `fn()` for page `page` (zero-based) of `file`, raising PdfMemoryError in place of
/// std::bad_alloc.
template <class Fn>
decltype(auto) with_page_memory_error(const std::string& file, int page, Fn&& fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        throw PdfMemoryError("Cannot load '" + file + "': out of memory reading page " + std::to_string(page + 1));
    }
}

/// Raises PdfLimitError: "Cannot load '<file>': <what> (limit <keyword>=<limit>; pass a
/// larger <keyword> to allow it)".
[[noreturn]] void throw_limit(const std::string& file, const std::string& what, const std::string& keyword,
                              long long limit);

}  // namespace qavo_vodoziv::loader::pdf
