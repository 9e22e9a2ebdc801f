// The size of the bitmaps a JBIG2 decoder makes for some data, read from the data's segment
// headers before anything is decoded: a few hundred bytes can declare a page of 100,000 x
// 100,000 pixels, which the decoder fills and composes whatever size the picture declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qavo_vodoziv::loader::pdf::detail {

/// A bitmap's width and height in pixels.
struct BitmapSize {
    std::uint64_t w = 0, h = 0;
    double pixels() const { return static_cast<double>(w) * static_cast<double>(h); }
};

/// The largest bitmap the JBIG2 data [data, data + size) asks a decoder for: its page (grown by
/// the stripes and regions of a page of unknown height) or one of its regions. `embedded`: the
/// segments alone, as a PDF holds them; otherwise a JBIG2 file with its header. nullopt when the
/// data declare no page or region. Segments past damaged headers are not read.
std::optional<BitmapSize> largest_jbig2_bitmap(const unsigned char* data, std::size_t size, bool embedded);

}  // namespace qavo_vodoziv::loader::pdf::detail
