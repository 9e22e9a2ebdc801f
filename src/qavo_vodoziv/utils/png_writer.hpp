// PNG writing: chunks, and 8-bit gray or RGB images encoded with fast settings chosen by their
// content.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/errors.hpp"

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
/// one of the others named (for tests). All read back to the same samples, and each writes the
/// same bytes for the same samples, whatever the threads and whatever was written before.
enum class PngWriter { Fastest, FastestOneThread, ZlibSteps, Libpng };

/// PNG bytes of an 8-bit gray or RGB image (`n` samples a pixel, the last one a straight alpha
/// with `alpha`) whose row y starts at `rows[y]`, `w` pixels each. PngWriteError when libpng
/// fails.
std::string encode_png_rows(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha,
                            PngWriter writer = PngWriter::Fastest);

/// A row of an 8-bit gray image as runs of one sample value: (value, length) pairs, in order,
/// their lengths adding up to the row's width.
using SampleRuns = std::vector<std::pair<unsigned char, std::uint32_t>>;

/// PNG bytes of an 8-bit gray image of `h` rows of `w` samples given as runs (`row(y, runs)`
/// fills `runs` with row y, perhaps from several threads at once): a scan's rows, written
/// without ever spelling out their samples. Reads back to the samples the runs give.
std::string encode_png_gray_runs(int w, int h, const std::function<void(int, SampleRuns&)>& row);

}  // namespace qavo_vodoziv::utils
