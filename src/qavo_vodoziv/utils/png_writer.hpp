// PNG writing: chunks, and 8-bit gray or RGB images encoded with fast settings chosen by their
// content.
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

/// The ways an image's data can be written: the fastest at hand (black and white scans as runs,
/// others through ISA-L where the build has it, else zlib in steps, or libpng for small images;
/// large images in stripes on the process's threads), the same on the calling thread alone, or
/// one of the others named (for tests). All read back to the same samples.
enum class PngWriter { Fastest, FastestOneThread, ZlibSteps, Libpng };

/// PNG bytes of an 8-bit gray or RGB image (`n` samples a pixel, the last one a straight alpha
/// with `alpha`) whose row y starts at `rows[y]`, `w` pixels each. PngWriteError when libpng
/// fails.
std::string encode_png_rows(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha,
                            PngWriter writer = PngWriter::Fastest);

}  // namespace qavo_vodoziv::utils
