// MuPDF access for the PDF loaders: owners for MuPDF handles, an exception-safe call
// wrapper, document opening with clear errors, and raw page content for layout analysis.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <array>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qavo_vodoziv/loader/pdf/pdf_limits.hpp"
#include "support/errors.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

// ---------------------------------------------------------------------------------------
// Errors

/// A PDF that cannot be read: empty, damaged beyond repair, not a PDF, or encrypted.
/// Raised to Python as ValueError; the text names the file and the reason.
class PdfOpenError : public qavo::support::ValueError {
public:
    using ValueError::ValueError;
};

/// A failure inside MuPDF while reading an opened document (raised as RuntimeError). Its
/// text is MuPDF's reason, followed by the file of the load when there is one.
class MuPdfError : public qavo::support::RuntimeError {
public:
    using RuntimeError::RuntimeError;
    /// "`reason` (in '`source`')", or `reason` alone for an empty `source`.
    MuPdfError(const std::string& reason, const std::string& source)
        : RuntimeError(source.empty() ? reason : reason + " (in '" + source + "')"), reason_(reason) {}
    /// The text without the file, for messages that name the file themselves.
    const std::string& reason() const noexcept { return reason_.empty() ? message() : reason_; }

private:
    std::string reason_;
};

/// Throws MuPdfError with the message MuPDF caught last in `ctx`, naming the file of the
/// load `ctx` belongs to, or std::bad_alloc when that error is memory MuPDF could not have
/// (call only from fz_catch).
[[noreturn]] void throw_caught(fz_context* ctx);

/// Runs `fn` (which calls MuPDF functions) inside fz_try. A MuPDF error becomes MuPdfError;
/// a C++ exception thrown by `fn` is caught inside the try block and rethrown after it, so
/// nothing C++ unwinds across MuPDF's longjmp. `fn` must not hold objects with destructors
/// across a MuPDF call (a MuPDF error longjmps over its frame): call MuPDF, return its result.
template <class Fn>
auto call(fz_context* ctx, Fn&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    std::exception_ptr pending;
    if constexpr (std::is_void_v<R>) {
        fz_try(ctx) {
            try {
                fn();
            } catch (...) {
                pending = std::current_exception();
            }
        }
        fz_catch(ctx) { throw_caught(ctx); }
        if (pending) std::rethrow_exception(pending);
    } else {
        static_assert(std::is_trivially_copyable_v<R>, "MuPDF calls return plain values");
        // Written through a volatile pointer so the value lives in memory across setjmp.
        R result{};
        R* volatile slot = &result;
        fz_try(ctx) {
            try {
                *slot = fn();
            } catch (...) {
                pending = std::current_exception();
            }
        }
        fz_catch(ctx) { throw_caught(ctx); }
        if (pending) std::rethrow_exception(pending);
        return result;
    }
}

// ---------------------------------------------------------------------------------------
// Owners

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

/// Owns one MuPDF context, used by one thread at a time. Each load creates its own context,
/// so loads on different threads share nothing; a load that spreads over threads gives each
/// worker a context of its own (see `worker`), which shares no MuPDF object and no lock with
/// the others. MuPDF's warnings are collected, and logged under the options' logger.
class GlyphAdvances;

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
    const std::string* drawn_picture(const fz_image* image, const std::array<double, 4>& linear) const;
    /// Keeps `base64` for `image` placed with `linear` (and a hold on the image, so that its
    /// address names no other picture meanwhile), within a bound on the bytes kept.
    void keep_drawn_picture(fz_image* image, const std::array<double, 4>& linear, const std::string& base64);

    /// Glyph advances measured in this context so far (see GlyphAdvances).
    GlyphAdvances& glyph_advances();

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
        std::string base64;
    };
    std::deque<DrawnPicture> drawn_;
    size_t drawn_bytes_ = 0;
    std::unique_ptr<GlyphAdvances> advances_;

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<const LoadOptions> options_;
    fz_context* ctx_ = nullptr;
    std::vector<std::string> warnings_;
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

/// Owner of a reference-counted MuPDF object, dropped with `Drop` in the owning context.
template <class T, void (*Drop)(fz_context*, T*)>
class Handle {
public:
    Handle() = default;
    Handle(fz_context* ctx, T* ptr) noexcept : ctx_(ctx), ptr_(ptr) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : ctx_(other.ctx_), ptr_(std::exchange(other.ptr_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            ctx_ = other.ctx_;
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    T* get() const noexcept { return ptr_; }
    T* operator->() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }
    fz_context* context() const noexcept { return ctx_; }
    void reset() noexcept {
        if (ptr_) Drop(ctx_, ptr_);  // drop functions never throw
        ptr_ = nullptr;
    }

private:
    fz_context* ctx_ = nullptr;
    T* ptr_ = nullptr;
};

using DocumentHandle = Handle<fz_document, fz_drop_document>;
using PageHandle = Handle<fz_page, fz_drop_page>;
using StextPageHandle = Handle<fz_stext_page, fz_drop_stext_page>;
using PixmapHandle = Handle<fz_pixmap, fz_drop_pixmap>;
using BufferHandle = Handle<fz_buffer, fz_drop_buffer>;
using ImageHandle = Handle<fz_image, fz_drop_image>;
using DeviceHandle = Handle<fz_device, fz_drop_device>;
using OutputHandle = Handle<fz_output, fz_drop_output>;
using ColorspaceHandle = Handle<fz_colorspace, fz_drop_colorspace>;
using FontHandle = Handle<fz_font, fz_drop_font>;

// ---------------------------------------------------------------------------------------
// Documents

/// Opens the PDF at `path`. Raises FileNotFoundError ("No such file: '<path>'") when it
/// does not exist, PdfOpenError when it is empty, not a PDF, damaged beyond repair, or
/// encrypted with a user password (an empty user password is tried first).
DocumentHandle open_document(fz_context* ctx, const std::string& path);

/// Opens a PDF held in memory (`bytes` must outlive the document); same errors. With
/// `allow_locked`, a PDF that needs a password opens without one: its content stays locked,
/// but its pages can be counted.
DocumentHandle open_document_from_memory(fz_context* ctx, const std::string& bytes,
                                         const std::string& display_name = "<memory>",
                                         bool allow_locked = false);

/// The number of pages to read: the count MuPDF reports, unless the page tree holds fewer
/// pages than the file declares (a /Count of two billion over one page), then the pages
/// the tree holds. PdfLimitError when it exceeds the load's `max_pages`.
int page_count(fz_context* ctx, fz_document* doc);
PageHandle load_page(fz_context* ctx, fz_document* doc, int number);

/// The flags of the text dictionary: ligatures, whitespace and images preserved,
/// characters outside the page dropped.
inline constexpr int kTextDictFlags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE |
                                      FZ_STEXT_PRESERVE_IMAGES | FZ_STEXT_MEDIABOX_CLIP;

/// The structured text of a page (annotations included). With `unrotated`, a rotated PDF
/// page is read as if its rotation were 0: positions relative to the unrotated crop box.
StextPageHandle load_stext_page(fz_context* ctx, fz_page* page, int flags = kTextDictFlags,
                                bool unrotated = false);

/// For a rotated PDF page: the matrix from page space to the unrotated page (the frame of
/// the text dictionary) and the unrotated page box; identity and the page bounds otherwise.
fz_matrix unrotated_frame(fz_context* ctx, fz_page* page, fz_rect* bounds);

/// Runs `page` (contents, annotations and widgets) into `dev` through `ctm`, within the
/// load's drawing budget: PdfLimitError when the page draws more than `max_draw_operations`.
/// With `raster` (a device that draws pixels), the pixels of the pictures it draws are
/// bounded too (see DrawBudget).
void run_page_bounded(fz_context* ctx, fz_page* page, fz_device* dev, fz_matrix ctm, bool raster = false);

/// Renders a page through `ctm` into an RGB pixmap without alpha; PdfLimitError when the
/// image would exceed the load's `max_pixels` or the page its drawing budget.
PixmapHandle render_page(fz_context* ctx, fz_page* page, fz_matrix ctm);

/// Encodes a pixmap as PNG bytes.
std::string pixmap_to_png(fz_context* ctx, fz_pixmap* pix);
/// The PNG bytes `pixmap_to_png` makes of an image `width` pixels wide whose row y is row
/// `rows[y]` of `pix` from column `first_column` on (a blank row for -1), read in place; nullopt
/// when the pixmap's samples are not PNG's as they stand (alpha, or neither gray nor RGB).
std::optional<std::string> pixmap_rows_to_png(fz_context* ctx, const fz_pixmap* pix, int first_column, int width,
                                              const std::vector<int>& rows);

/// The bytes of a MuPDF buffer.
std::string buffer_bytes(fz_context* ctx, fz_buffer* buf);

/// A font name as shown to users: the part after a six-capital-letter subset prefix
/// ("ABCDEF+Arial" -> "Arial"); other names unchanged.
std::string strip_subset_prefix(const std::string& name);

// ---------------------------------------------------------------------------------------
// Raw page content for layout analysis
//
// Coordinates are those of the laid-out page as pdfminer reports them: the media box's
// lower-left corner at the origin, y growing upwards, and the page rotation applied (so a
// page rotated by 90 degrees is as wide as its media box is tall). `top` in pdfplumber's
// terms is `page.height - y1`.

/// One glyph as drawn.
struct LayoutChar {
    /// UTF-8 text of the glyph; empty when the font maps it to no character (a layout
    /// engine writes "(cid:N)" with `cid` then).
    std::string text;
    /// Character identifier for unmapped glyphs: the glyph id MuPDF drew, which equals the
    /// CID for the usual Identity-encoded fonts.
    int cid = 0;
    /// Font name without a subset prefix, and as the PDF names it (with the prefix).
    std::string fontname;
    std::string raw_fontname;
    /// pdfminer's size: the box height for upright text, its width otherwise.
    double size = 0;
    /// The font size set by Tf, times the text matrix scale (MuPDF's glyph size).
    double font_size = 0;
    /// Box: horizontal advance by ascent-to-descent along the text direction, computed as
    /// pdfminer does from the two corners (0, descent) and (advance, descent + 1) in glyph
    /// space.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    /// Glyph space to page space (a, b, c, d, e, f), with (e, f) the glyph origin.
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    /// Advance width in page units along the baseline.
    double adv = 0;
    /// True when the text runs left to right without mirroring (pdfminer's `upright`).
    bool upright = true;
    /// Vertical writing mode.
    bool vertical = false;
    /// Painted with fill (true) or only stroked / invisible (render modes 1, 3, 7).
    bool filled = true;
    bool stroked = false;
    bool invisible = false;
    /// Colour components in the colour space of the drawing call (0..1), and that space's
    /// component count (1 gray, 3 RGB, 4 CMYK). Empty when not filled / not stroked.
    std::vector<float> fill_color;
    std::vector<float> stroke_color;
    /// Index into `LayoutPage::figures` of the Form XObject that drew it, or -1. Figures
    /// are not detected yet: always -1 for now.
    int figure = -1;
};

/// A path as drawn: sub-path operators with their points in page coordinates.
struct LayoutPath {
    /// One operator per entry: 'm' move, 'l' line, 'c' cubic curve (three points),
    /// 'h' close. A rectangle appears as m l l l h.
    std::string ops;
    /// Points in order: one per 'm'/'l', three per 'c', none per 'h'.
    std::vector<std::pair<double, double>> points;
    bool stroke = false;
    bool fill = false;
    bool even_odd = false;
    /// Line width in user units as set by `w` (unscaled, as pdfplumber reports it).
    double linewidth = 0;
    std::vector<float> stroke_color;
    std::vector<float> fill_color;
    /// Bounding box of the points (y up).
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int figure = -1;
};

/// An image drawn on the page: its box in page coordinates and its pixel size.
struct LayoutImage {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width = 0, height = 0;
    int figure = -1;
};

/// A Form XObject drawn on the page (pdfminer's figure): its box after its matrix.
struct LayoutFigure {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

/// Everything a layout engine or a table finder reads from one page, in drawing order
/// within each list.
struct LayoutPage {
    int number = 0;  // zero-based
    /// Laid-out page size (rotation applied) and the boxes as the PDF gives them.
    double width = 0, height = 0;
    double mediabox[4] = {0, 0, 0, 0};
    double cropbox[4] = {0, 0, 0, 0};
    int rotation = 0;
    std::vector<LayoutChar> chars;
    std::vector<LayoutPath> paths;
    std::vector<LayoutImage> images;
    std::vector<LayoutFigure> figures;
};

/// Rounds `page.rotation` down to a multiple of 90 in [0, 360), sets the laid-out size from
/// the media box and answers the matrix from PDF user space to the laid-out page.
fz_matrix set_layout_frame(LayoutPage& page);

/// Collects the characters, paths and images of page `number` (page contents only, no
/// annotations, as pdfminer reads them).
LayoutPage extract_layout_page(fz_context* ctx, fz_document* doc, int number);

}  // namespace qavo_vodoziv::loader::pdf::detail
