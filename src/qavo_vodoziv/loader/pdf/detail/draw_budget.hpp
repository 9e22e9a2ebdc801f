// A device that counts the drawing calls of a page on their way to another device, so that
// a page whose forms call each other fanned out (a few kilobytes asking for billions of
// glyphs) stops at the load's `max_draw_operations` with a clear error.
#pragma once

#include <mupdf/fitz.h>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "support/core/thread_scope.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

class DrawBudget {
public:
    /// Counts for page `page_number` (zero-based, for the message) against the limit of the
    /// load that `ctx` belongs to, passing every call on to `target`. For a `raster` target
    /// (one that draws pixels) the pictures drawn are also counted by their pixels, which a
    /// rasteriser decodes whole and reads at every drawing: each at most the load's
    /// `max_pixels`, together at most `kPictureReads` times that.
    DrawBudget(fz_context* ctx, fz_device* target, int page_number, bool raster = false);

    static constexpr long long kPictureReads = 8;
    ~DrawBudget();
    DrawBudget(const DrawBudget&) = delete;
    DrawBudget& operator=(const DrawBudget&) = delete;

    /// The device to run the page into.
    fz_device* device() const noexcept { return dev_; }
    /// A cookie that the interpreter polls; it is told to stop once the budget is spent.
    fz_cookie* cookie() noexcept { return &cookie_; }
    /// Raises PdfLimitError when the page went past the limit (call after the run, also
    /// when the run failed: the limit is the cause then).
    void check() const;
    bool exceeded() const;

private:
    fz_context* ctx_;
    fz_device* dev_ = nullptr;
    fz_cookie cookie_{};
    int page_number_;
};

/// While alive on the calling thread, tallies what the pages run there through a DrawBudget
/// paint: the segments of the paths they fill or stroke (up to `kEnoughSegments`), and
/// whether a tiling pattern was loaded, whose cells may be repeated a number of times that
/// depends on the area the page is drawn into.
class PaintWatch {
public:
    /// Segments from which a page's paths may hold a ruled table (a cell has four sides).
    static constexpr long long kEnoughSegments = 4;

    PaintWatch() noexcept;

    /// The segments counted: lines, curves and closings of the painted paths (moves left
    /// out), at most `kEnoughSegments`.
    long long path_segments() const noexcept { return segments_; }
    bool tiling_seen() const noexcept { return tiling_; }
    /// False when the build cannot see tiling patterns being loaded.
    static bool sees_tiling() noexcept;

    /// Called for each painted path, and when a tiling pattern is loaded.
    void note_path(fz_context* ctx, const fz_path* path) noexcept;
    static void note_tiling() noexcept;

private:
    qavo::support::ThreadScope<PaintWatch*> on_thread_;  // this thread's: this one
    long long segments_ = 0;
    bool tiling_ = false;
};

/// Runs `fn()` (which runs a page into `budget.device()`), then raises the budget's error
/// in place of whatever the interrupted run reported.
template <class Fn>
void run_within(DrawBudget& budget, Fn&& fn) {
    try {
        fn();
    } catch (...) {
        budget.check();
        throw;
    }
    budget.check();
}

}  // namespace qavo_vodoziv::loader::pdf::detail
