// Icon and cursor files: the entry the image reader shows (see icon.hpp).
#include "qavo_vodoziv/loader/image/icon.hpp"

#include <cstdint>

#include "qavo_vodoziv/utils/image_utils.hpp"
#include "support/core/byte_order.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::image {

using qavo::support::append_le32;
using qavo::support::load_le16;
using qavo::support::load_le32;
using qavo::support::store_le32;

// The directory is a 6-byte header with the entry count at offset 4, followed by 16-byte entries.
// Each entry has width and height bytes at 0 and 1 (0 meaning 256), bit count at 6, data size at 8
// and data offset at 12.
std::string icon_picture_bytes(std::string_view data) {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    if (data.size() < 6) throw qavo_vodoziv::utils::UnidentifiedImageError("cannot identify image file");
    const unsigned count = load_le16(p + 4);
    long best = -1;
    std::uint64_t best_area = 0;
    unsigned best_bits = 0;
    // Entries that would run past the end of the data are not read. The strict comparison keeps
    // the earliest entry when area and bits tie.
    for (unsigned i = 0; i < count && 6 + 16 * (i + 1) <= data.size(); ++i) {
        const unsigned char* e = p + 6 + 16 * i;
        const std::uint64_t w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
        const unsigned bits = load_le16(e + 6);
        if (w * h > best_area || (w * h == best_area && bits > best_bits)) {
            best = static_cast<long>(i);
            best_area = w * h;
            best_bits = bits;
        }
    }
    if (best < 0) throw qavo_vodoziv::utils::UnidentifiedImageError("cannot identify image file");
    const unsigned char* e = p + 6 + 16 * best;
    const std::uint64_t size = load_le32(e + 8), offset = load_le32(e + 12);
    // The sum is in 64 bits so it cannot wrap. Requiring at least 40 bytes keeps the header fields
    // read below inside the entry.
    if (offset + size > data.size() || size < 40) throw qavo::support::OSError("image file is truncated");
    std::string_view entry = data.substr(offset, size);
    if (entry.substr(0, 8) == qavo_vodoziv::utils::PNG_SIGNATURE) return std::string(entry);
    // A bitmap file: the 14-byte file header, then the DIB with its height halved.
    std::string dib(entry);
    const auto* d = reinterpret_cast<const unsigned char*>(dib.data());
    const std::uint32_t header_size = load_le32(d), bits = load_le16(d + 14), colours = load_le32(d + 32);
    // Signed division, so a negative (top-down) height stays negative. Halving drops the mask rows
    // from what is decoded.
    const std::int32_t height = static_cast<std::int32_t>(load_le32(d + 8)) / 2;
    store_le32(dib.data() + 8, static_cast<std::uint32_t>(height));
    // Example: 4 bits with a colour count of 0 gives 16 entries, or 64 bytes. Above 8 bits, no
    // palette is counted.
    const std::uint32_t palette = bits <= 8 ? (colours ? colours : (1u << bits)) * 4 : 0;
    const std::uint32_t pixels_at = 14 + header_size + palette;
    const std::uint32_t file_size = static_cast<std::uint32_t>(14 + dib.size());
    std::string bmp = "BM";
    // "BM", then the file size, one zero covering the two reserved 16-bit fields, and the pixel
    // offset: 2 + 12 = 14 bytes.
    for (std::uint32_t v : {file_size, 0u, pixels_at}) append_le32(bmp, v);
    bmp.resize(14);
    return bmp + dib;
}

}  // namespace qavo_vodoziv::loader::image
