// Page, image and link helpers shared by the MuPDF-based loaders: the page's text
// dictionary, its links, image elements, page rendering and page elements.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/bicubic_rows.hpp"
#include "qavo_vodoziv/model/element.hpp"

// MuPDF's types, named here only through pointers: its headers stay with the sources.
struct fz_context;
struct fz_image;
struct fz_page;
struct fz_pixmap;

namespace qavo_vodoziv::loader::pdf {

using Rect = std::array<double, 4>;  // x0, y0, x1, y1; origin top-left, y down

/// A run of characters of one line with the same font, size, flags and colour.
struct TextSpan {
    std::string text;
    Rect bbox{};
    double size = 0;
    std::string font;  // without a six-letter subset prefix, a character for each byte of the name
    int flags = 0;     // 1 superscript, 2 italic, 4 serifed, 8 monospaced, 16 bold
    std::uint32_t color = 0;  // sRGB 0xRRGGBB
    double ascender = 0, descender = 0;
    double origin[2] = {0, 0};
};

struct TextLine {
    std::vector<TextSpan> spans;
    Rect bbox{};
    int wmode = 0;
    double dir[2] = {1, 0};
};

/// A block of the text dictionary: text (type 0, with lines) or image (type 1).
struct TextBlock {
    int number = 0;
    int type = 0;
    Rect bbox{};
    std::vector<TextLine> lines;
    // image blocks
    std::string image;  // the stored image file (JPEG, PNG, ...) or a PNG re-encoding
    std::string ext;
    int width = 0, height = 0;
    int colorspace = 0, bpc = 0, xres = 0, yres = 0;
    std::optional<std::array<double, 6>> transform;
    /// True when `image` is the engine's own PNG encoding of the decoded pixels (not a file
    /// stored in the PDF): decoding and encoding it again gives the same bytes.
    bool png_from_pixels = false;
    /// From `get_text_dict(page, true)`: the picture whose pixels `image` would encode, not
    /// decoded yet (`image` is empty then); its element decodes it once, straight from the
    /// document, instead of encoding it and decoding that again.
    std::shared_ptr<fz_image> pixels;
    /// The picture in its document, the same for every drawing of it (null when unknown).
    const void* image_key = nullptr;
};

/// The text dictionary of a page with ligatures and white space preserved, images
/// included and characters outside the page dropped.
struct TextDict {
    double width = 0, height = 0;
    std::vector<TextBlock> blocks;
};

/// A hyperlink of a page: its hot area and target.
struct PageLink {
    Rect from{};
    std::string uri;
};

/// A loaded page and the context it belongs to (valid while its document is open).
struct PdfPage {
    fz_context* ctx = nullptr;
    fz_page* page = nullptr;
    /// The page rectangle (rotation applied), in points.
    Rect rect() const;
    double width() const;
    double height() const;
};

/// The page's text dictionary (blocks, lines and spans in the engine's order). With
/// `defer_pixels`, pictures not stored in a file format are left undecoded (see
/// `TextBlock::pixels`).
TextDict get_text_dict(const PdfPage& page, bool defer_pixels = false);

/// The page's links that point outside the document ("uri" kept; internal ones dropped),
/// their areas in the frame of the text dictionary (the unrotated page), so that spans and
/// links of a rotated page still meet.
std::vector<PageLink> get_links(const PdfPage& page);

/// Redraws an image file as the page places it (rotation, mirroring, shear, unequal
/// scaling; translation ignored) at a density that loses no pixel; answers PNG bytes.
/// ValueError unless `transform` has six numbers. A result above `kMaxRedrawPixels` pixels
/// is not drawn: the decoded image is answered as PNG at its own size instead.
std::string fix_image_with_transform(const std::string& image_bytes,
                                     const std::vector<double>& transform);
/// The same in the context `ctx` (the load's: its limits apply).
std::string fix_image_with_transform(fz_context* ctx, const std::string& image_bytes,
                                     const std::vector<double>& transform);
/// The same from decoded pixels (gray or RGB, 8 bits, any alpha) instead of an image file.
std::string redraw_pixmap_as_png(fz_context* ctx, fz_pixmap* pix, const std::vector<double>& transform);

namespace detail {
struct FaxPicture;
}
/// The PNG `redraw_pixmap_as_png` makes of the pixels of `picture` (with `transform`, or as they
/// are without one), written from its runs, where the placement keeps the pixels or moves them
/// on the pixel grid by whole pixels only (the redraw then copies them); nullopt for a placement
/// that resamples them, or whose redraw is over a limit (the redraw then says so).
std::optional<std::string> fax_picture_png(fz_context* ctx, const detail::FaxPicture& picture,
                                           const std::vector<double>* transform);

/// PdfLimitError when `image` has more pixels than the load of `ctx` allows.
void check_image_pixels(fz_context* ctx, const fz_image* image);

/// How `fix_image_with_transform` redraws an image of `width` x `height` pixels.
struct RedrawPlan {
    /// The placement is degenerate or keeps every pixel where it is: no resampling.
    bool keep_pixels = false;
    int out_width = 0, out_height = 0;
    /// Output pixel centre -> source position (see `fix_image_with_transform`).
    double coeffs[6] = {1, 0, 0, 0, 1, 0};
    /// The redraw would exceed `kMaxRedrawPixels`.
    bool over_limit = false;
};
RedrawPlan plan_redraw(int width, int height, const std::vector<double>& transform);

namespace detail {
/// The bicubic redraw of `src` into `dst`, output pixel centre (X + .5, Y + .5) read at
/// (c0 X' + c1 Y' + c2, c3 X' + c4 Y' + c5); positions outside the source stay 0. The upright
/// form (c1 = c3 = 0 only) gives the same bytes with less work.
void affine_bicubic_general(const fz_pixmap* src, fz_pixmap* dst, const double c[6]);
void affine_bicubic_upright(const fz_pixmap* src, fz_pixmap* dst, const double c[6],
                            Kernel kernel = Kernel::Best);
}  // namespace detail

/// Largest affine redraw (in pixels) before falling back to the unresampled image.
inline constexpr long long kMaxRedrawPixels = 2LL * 89478485LL;

/// The image element of an image block, or nothing when it holds no bytes or its bytes
/// cannot be decoded (logged as a warning, the rest of the page goes on).
std::optional<model::Element> extract_image_element(const TextBlock& image_instance, int page_idx,
                                                    const model::ElementMetadata& element_metadata,
                                                    long long page_layout_width,
                                                    long long page_layout_height);

/// Index in `links` of the first link whose area, shrunk by a tenth on each side,
/// intersects `text_rect`; nothing when none does.
std::optional<std::size_t> find_related_link(const Rect& text_rect,
                                             const std::vector<PageLink>& links);

/// The page rendered at `dpi` as a base64 PNG.
std::string convert_page_to_image_base64(const PdfPage& page, int dpi = 150);

/// Wraps a page image in an element: text "[media_id]", media first, then the whole-page
/// coordinates, layout size and `page_number`.
model::Element create_page_element(const std::string& page_image_base64, int page_number,
                                   const PdfPage& page,
                                   const model::ElementMetadata& base_element_metadata,
                                   const std::string& structure = model::IMAGE);

/// As above with the page size given (for callers that rendered the page themselves).
model::Element create_page_element(const std::string& page_image_base64, int page_number,
                                   double page_width, double page_height,
                                   const model::ElementMetadata& base_element_metadata,
                                   const std::string& structure = model::IMAGE);

/// `Element::to_list_dict` of elements the caller gives up: the same maps, built by moving
/// texts and metadata values instead of copying them.
model::Value to_element_maps(model::ElementList&& elements);

/// [round(x0), round(x1), round(y1), round(y0)] with halves to even.
model::Value rect_to_coordinates(const Rect& bbox);

/// Handles one text block of a page: given the page's layout size (rounded) and the links
/// not matched yet (it may take some), appends its elements to `out`.
using TextBlockHandler = std::function<void(const TextBlock& block, long long width, long long height,
                                            std::vector<PageLink>& links, model::ElementList& out)>;

/// The elements of one page in block order: image blocks as image elements, text blocks as
/// `text_block` makes them.
model::ElementList extract_page_blocks(const PdfPage& page, int page_idx,
                                       const model::ElementMetadata& element_metadata,
                                       const TextBlockHandler& text_block);

}  // namespace qavo_vodoziv::loader::pdf
