// A JPEG file's pixels decoded by libjpeg as MuPDF's own decoding of it gives them, straight
// into a pixmap: MuPDF's stream of the same decoding copies each decoded byte once more, one at
// a time.
#pragma once

#include <optional>
#include <string_view>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// The pixmap `fz_get_pixmap_from_image(ctx, image, ...)` gives for `image`, an image MuPDF made
/// from the JPEG file `bytes`: the same decoder settings (libjpeg's defaults, the colour
/// transform of the file's Adobe marker or else YCbCr for three components) and colour space.
/// nullopt, for MuPDF to decode it, where the image is not an 8-bit gray or three-component JPEG
/// drawn as stored, or libjpeg warns of damaged data or fails.
std::optional<PixmapHandle> decode_jpeg_as_mupdf(fz_context* ctx, fz_image* image, std::string_view bytes);

}  // namespace qavo_vodoziv::loader::pdf::detail
