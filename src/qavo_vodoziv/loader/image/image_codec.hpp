// Decoding and encoding of pictures through libvips: format and frame count, a real decode,
// per-frame re-encoding, flattening and grayscale pixels, with a cap on decoded pixels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.hpp"

namespace qavo_vodoziv::loader::image {

/// Largest number of pixels a picture (one frame) may declare before it is refused as a
/// decompression bomb.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 178956970;

/// A picture whose declared size exceeds `MAX_IMAGE_PIXELS`.
class DecompressionBombError : public qavo::support::ValueError {
public:
    using ValueError::ValueError;
};

struct PictureInfo {
    /// The format read ("PNG", "JPEG", "GIF", "TIFF", "WEBP", ...; empty when unknown).
    std::string format;
    int width = 0;
    int height = 0;  // of one frame
    int frames = 1;
};

/// Reads the header only. UnidentifiedImageError (of image_utils) when no decoder knows the
/// bytes; DecompressionBombError when one frame declares more than `MAX_IMAGE_PIXELS`.
PictureInfo probe_picture(std::string_view data);

/// DecompressionBombError when the picture declares more pixels than allowed (PNG from its
/// header chunk, other formats through their decoder's header); other failures are ignored here.
void check_pixel_limit(std::string_view data);

/// Decodes every pixel of every frame; OSError when the pixel data is damaged.
void decode_picture(std::string_view data);

/// Frame `index` encoded alone in `format` (the format it was read as, or "PNG").
std::string encode_frame(std::string_view data, int index, const std::string& format);

/// The first frame, an RGBA picture flattened on white, saved as "PNG" or "JPEG". Error when the
/// picture cannot be read or written in that format.
std::string convert_picture(std::string_view data, const std::string& format);

/// The first frame's 8-bit gray values (luma 299/587/114, as the "L" mode conversion computes it).
std::vector<std::uint8_t> gray_pixels(std::string_view data);

}  // namespace qavo_vodoziv::loader::image
