// Decoding and encoding of pictures through libvips (with our own readers for animated PNG and
// icon files): format and frame count, a real decode, per-frame re-encoding, flattening and
// grayscale pixels, with a cap on decoded pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/utils/media_limits.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::image {

/// A picture whose declared size exceeds the pixel limit (`max_pixels` of the media limits).
class DecompressionBombError : public qavo_vodoziv::utils::MediaLimitError {
public:
    using MediaLimitError::MediaLimitError;
};

/// Frames libvips's GIF decoder reads at most.
inline constexpr int kMaxDecodedGifFrames = 4097;

struct PictureInfo {
    /// The format read ("PNG", "JPEG", "GIF", "TIFF", "WEBP", ...; empty when unknown).
    std::string format;
    int width = 0;
    int height = 0;  // of one frame
    int frames = 1;
    /// More frames than the decoder reads (a GIF past `kMaxDecodedGifFrames`).
    bool truncated = false;
};

/// Reads the header only. UnidentifiedImageError (of image_utils) when no decoder knows the
/// bytes; DecompressionBombError when one frame declares more than `max_pixels` (the process
/// default when unset).
PictureInfo probe_picture(std::string_view data, std::optional<long long> max_pixels = std::nullopt);

/// DecompressionBombError when the picture declares more pixels than allowed (PNG from its
/// header chunk, other formats through their decoder's header); other failures are ignored here.
void check_pixel_limit(std::string_view data, std::optional<long long> max_pixels = std::nullopt);

/// Decodes every pixel of every frame; OSError when the pixel data is damaged.
void decode_picture(std::string_view data);

/// Every frame encoded alone in `info.format` ("PNG" when it has none), in frame order; an
/// animated PNG's frames composed as the reader shows them. The picture is decoded once.
std::vector<std::string> encode_frames(std::string_view data, const PictureInfo& info);

/// The first frame, an RGBA picture flattened on white, saved as "PNG" or "JPEG". Error when the
/// picture cannot be read or written in that format.
std::string convert_picture(std::string_view data, const std::string& format);

/// The first frame's 8-bit gray values (luma 299/587/114, as the "L" mode conversion computes it).
std::vector<std::uint8_t> gray_pixels(std::string_view data);

}  // namespace qavo_vodoziv::loader::image
