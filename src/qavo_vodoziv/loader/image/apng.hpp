// Animated PNG: the frames of an APNG as the image reader shows them, each composed on the
// canvas (blend and dispose operations applied) and written as a PNG of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qavo_vodoziv::loader::image {

struct ApngInfo {
    bool animated = false;  // an acTL chunk before the first IDAT
    int width = 0, height = 0;
    /// Frames the reader counts: the animation's frames, plus the default image when it is not
    /// part of the animation (it then comes first).
    int frames = 1;
};

/// Reads the header chunks only; `animated` false for a plain PNG or bytes that are no PNG.
ApngInfo apng_info(std::string_view png);

/// Every frame composed on the canvas, as PNG files (RGBA when the picture has transparency,
/// else RGB). OSError for damaged frame data; the caller checks sizes and counts first.
std::vector<std::string> apng_frames(std::string_view png);

}  // namespace qavo_vodoziv::loader::image
