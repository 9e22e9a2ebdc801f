// Writes small PDFs byte by byte so each test controls fonts, positions and objects.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "test_support.hpp"

struct jpeg_compress_struct;

namespace qavo_vodoziv::loader::pdf::testing {

/// A page of a fixture PDF: its content stream and what it uses.
struct FixturePage {
    std::string content;                  // content stream operators
    double width = 612, height = 792;     // media box [0 0 width height]
    int rotate = 0;
    bool helvetica = true;                // /F1 Helvetica, /F2 Times-Bold, /F3 Courier
    std::string image_rgb;                // raw 8-bit RGB samples of /Im1 (empty: none)
    int image_w = 0, image_h = 0;
    std::string image_filter;             // "" raw, "DCTDecode" (image_rgb holds JPEG bytes)
    std::vector<std::pair<std::string, std::string>> links;  // (rect "x0 y0 x1 y1", URI)
};

/// The bytes of a PDF with the given pages (a valid cross-reference table included).
std::string build_pdf(const std::vector<FixturePage>& pages);

/// A JPEG file written by libjpeg of `h` rows of `w` pixels of `n` samples in the colour space
/// `in_colorspace` (a J_COLOR_SPACE): `settings` changes libjpeg's defaults before it starts,
/// `fill(y, samples)` gives row y.
std::string write_jpeg_file(int w, int h, int n, int in_colorspace,
                            const std::function<void(jpeg_compress_struct&)>& settings,
                            const std::function<void(int, unsigned char*)>& fill);

/// The image the engine makes of an image file's `bytes` (PNG, JPEG, ...).
detail::ImageHandle engine_image(detail::Context& ctx, std::string_view bytes);
/// The pixels the engine decodes from `image`, as it draws them.
detail::PixmapHandle engine_pixmap(detail::Context& ctx, fz_image* image);

using StreamHandle = detail::Handle<fz_stream, fz_drop_stream>;
using PdfDocumentHandle = detail::Handle<pdf_document, pdf_drop_document>;

/// A stream over `data` that holds at most `step` bytes at a time (a source read in pieces).
StreamHandle open_in_pieces(fz_context* ctx, const std::string& data, size_t step);

using qavo::testing::write_file;

}  // namespace qavo_vodoziv::loader::pdf::testing
