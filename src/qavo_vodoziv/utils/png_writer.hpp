// PNG writing: chunks, and 8-bit gray or RGB images encoded with fast settings chosen by their
// content, the same bytes whether libpng writes them or their image data are written here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/errors.hpp"

namespace qavo_vodoziv::utils {

/// libpng could not write the image (in practice: no memory for it).
class PngWriteError : public qavo::support::RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

/// Appends one PNG chunk to `out`: the length of `data`, the four letters of `type`, `data`,
/// and the CRC of type and data.
void append_png_chunk(std::string& out, std::string_view type, std::string_view data);

/// PNG bytes of an 8-bit gray or RGB image (`n` samples a pixel, the last one a straight alpha
/// with `alpha`) whose row y starts at `rows[y]`, `w` pixels each; with `through_libpng`,
/// written by libpng whatever its size (the same bytes). PngWriteError when libpng fails.
std::string encode_png_rows(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha,
                            bool through_libpng = false);

}  // namespace qavo_vodoziv::utils
