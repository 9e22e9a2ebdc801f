// MuPDF contexts of a load: the options a load asks of MuPDF, one context per thread with its
// warnings, kept pictures and glyph advances, and the pixel budget its threads share.
#pragma once

#include <mupdf/fitz.h>

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/pdf_limits.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// What one load asks of MuPDF: the file its messages name, the limits of its work, and
/// the logger that hears MuPDF's warnings (repairs of damaged files and the like).
struct LoadOptions {
    std::string source;
    std::string logger = "qavo_vodoziv.loader.pdf";
    PdfLimits limits;
    /// Whether pictures are decoded into image elements. Off, an image block still gives its
    /// element (place, page, an empty picture) and a page without elements its page element,
    /// but no picture is decoded, redrawn, rendered or encoded.
    bool pictures = true;
};

class ContextMemory;
class GlyphAdvances;

/// Owns one MuPDF context, used by one thread at a time. Each load creates its own context,
/// so loads on different threads share nothing; a load that spreads over threads gives each
/// worker a context of its own (see `worker`), which shares no MuPDF object and no lock with
/// the others. MuPDF's warnings are collected, and logged under the options' logger.
class Context {
public:
    explicit Context(std::shared_ptr<const LoadOptions> options = nullptr);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    /// A context for a worker thread of the same load: its own MuPDF context (documents are
    /// opened in it anew), with this one's options, pixel budget and logged warnings.
    std::unique_ptr<Context> worker() const;

    fz_context* get() const noexcept { return ctx_; }
    operator fz_context*() const noexcept { return ctx_; }
    const LoadOptions& options() const noexcept { return *options_; }

    /// Warnings MuPDF reported since the last call (and clears them).
    std::vector<std::string> take_warnings();

    /// The element bytes (base64) this context made for `image` placed with `linear`, when it
    /// keeps them: a picture on many pages of a document is decoded, redrawn and encoded once.
    std::shared_ptr<const std::string> drawn_picture(const fz_image* image, const std::array<double, 4>& linear) const;
    /// Keeps `base64` for `image` placed with `linear` (and a hold on the image, so that its
    /// address names no other picture meanwhile), within a bound on the bytes kept.
    void keep_drawn_picture(fz_image* image, const std::array<double, 4>& linear,
                            std::shared_ptr<const std::string> base64);

    /// Glyph advances measured in this context so far (see GlyphAdvances).
    GlyphAdvances& glyph_advances();

    /// The page this context reads now (zero-based; -1 before the first), for messages.
    int page() const noexcept { return page_; }
    void set_page(int page) noexcept { page_ = page; }

    /// Notes, from code that runs inside MuPDF and cannot raise, that the page went past a
    /// limit of the load (`what` it asked for, the keyword and its value): the MuPDF error that
    /// code then raises reaches the caller as PdfLimitError with this text (see throw_caught).
    void note_limit(const std::string& what, const char* keyword, long long limit) noexcept;
    /// Raises the limit noted, if any (and forgets it).
    void raise_noted_limit();

    /// Waits until `pixels` more pixels may be made by this load's threads together (at
    /// most `max_pixels` at once, or one raster alone when it is larger), and takes them.
    void acquire_pixels(long long pixels);
    void release_pixels(long long pixels) noexcept;

private:
    struct Shared;
    Context(std::shared_ptr<Shared> shared, std::shared_ptr<const LoadOptions> options, size_t store);
    void install();

    struct DrawnPicture {
        fz_image* image;
        std::array<double, 4> linear;
        std::shared_ptr<const std::string> base64;  // shared with the elements being made
    };
    std::deque<DrawnPicture> drawn_;
    size_t drawn_bytes_ = 0;
    std::unique_ptr<GlyphAdvances> advances_;

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const LoadOptions> options_;
    std::unique_ptr<ContextMemory> memory_;  // outlives the context, which it serves
    fz_context* ctx_ = nullptr;
    std::vector<std::string> warnings_;
    int page_ = -1;
    struct NotedLimit {
        std::string what, keyword;
        long long limit = 0;
    };
    std::unique_ptr<NotedLimit> noted_limit_;
    static void on_warning(void* user, const char* message);
};

/// Holds pixels of the load that `ctx` belongs to while a raster is made and encoded, so
/// that threads making large rasters at once stay within `max_pixels` together. Taken
/// around whole steps only, never one inside another.
class PixelTicket {
public:
    PixelTicket(fz_context* ctx, long long pixels);
    ~PixelTicket();
    PixelTicket(const PixelTicket&) = delete;
    PixelTicket& operator=(const PixelTicket&) = delete;

private:
    Context* owner_;
    long long pixels_;
};

/// The options of the load `ctx` belongs to (defaults for a context made elsewhere).
const LoadOptions& options_of(fz_context* ctx);

/// Options for a load of `source` by a loader logging under `logger`, with the limits the
/// keyword arguments give (see PdfLimits::from_kwargs).
std::shared_ptr<const LoadOptions> load_options(const std::string& source, const std::string& logger,
                                                const qavo::support::Kwargs& kwargs);

/// `options`, or default options naming `source` when there are none.
std::shared_ptr<const LoadOptions> options_or(std::shared_ptr<const LoadOptions> options, const std::string& source);

}  // namespace qavo_vodoziv::loader::pdf::detail
