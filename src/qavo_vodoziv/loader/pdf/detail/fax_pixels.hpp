// Scanned pages stored as CCITT group 4 (T.6) data, decoded straight into a pixmap: MuPDF's
// own decoder reads the data one code at a time through its stream machinery, sets the bits of
// each row one run at a time, and then spreads the bits into samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/utils/png_writer.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

/// A group 4 picture read into rows of changing elements (the positions where the colour
/// changes, the first from white to black, strictly increasing and below the width), with the
/// sample values MuPDF gives its white and black pixels.
struct FaxPicture {
    int w = 0, h = 0;
    unsigned char white = 255, black = 0;
    std::vector<std::uint32_t> starts;  // row y's changes are changes[starts[y], starts[y + 1])
    std::vector<int> changes;

    /// The samples of row y's columns [from, from + count) (inside the row) as runs, appended.
    void append_runs(int y, int from, int count, utils::SampleRuns& out) const;
    /// The pixels as a pixmap in `cs` (the picture's gray colour space).
    PixmapHandle pixmap(fz_context* ctx, fz_colorspace* cs) const;
};

/// Reads a CCITT group 4 (T.6) stream of `columns` pixels a row, for `rows` rows, into the rows
/// of `out` (its starts and changes; width and colours are left to the caller). False, with
/// rows perhaps read already, where the stream is anything but clean data for all the rows
/// asked: a code that is not valid, a run past the row's end, an end of block or of data before
/// the last row, or an uncompressed-mode extension. What follows the last row is not read.
bool read_group4(const unsigned char* data, size_t size, int columns, int rows, FaxPicture& out);

/// `image` read as a FaxPicture: a gray picture of one bit a sample stored as CCITT group 4
/// data with the default layout (no EndOfLine codes, no byte alignment), drawn as stored or
/// with its decoding inverted; its pixmap is the one `fz_get_pixmap_from_image` gives. nullopt,
/// for MuPDF to decode it, for any other picture, or where `read_group4` declines the data
/// (MuPDF then decodes what it can its own way).
std::optional<FaxPicture> read_fax_picture(fz_context* ctx, fz_image* image);

}  // namespace qavo_vodoziv::loader::pdf::detail
