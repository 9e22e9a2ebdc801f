// Image byte preparation on PNGs built here chunk by chunk.
#include "qavo_vodoziv/utils/image_utils.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace qavo_vodoziv::utils {
namespace {

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

std::string chunk(const std::string& type, const std::string& data) {
    std::string typed = type + data;
    auto crc = crc32(0L, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + typed + be32(static_cast<std::uint32_t>(crc));
}

std::string deflate(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
             static_cast<uLong>(data.size()));
    out.resize(size);
    return out;
}

const std::string kIhdr = chunk("IHDR", be32(1) + be32(1) + std::string("\x08\x00\x00\x00\x00", 5));
const std::string kIdat = chunk("IDAT", deflate(std::string("\x00\x7f", 2)));  // one grey pixel
const std::string kIend = chunk("IEND", "");
const std::string kGoodZtxt = chunk("zTXt", std::string("Comment\0\0", 9) + deflate("hello"));
const std::string kBadZtxt = chunk("zTXt", std::string("Comment\0\x01", 9) + "junk");  // unknown method

std::string png(const std::string& middle, const std::string& tail = "") {
    return PNG_SIGNATURE + kIhdr + middle + kIdat + kIend + tail;
}

TEST(PrepareImageBytes, ReadablePngComesBackUntouched) {
    std::string in = png(kGoodZtxt);
    bool stripped = true;
    EXPECT_EQ(prepare_image_bytes_for_pil(in, &stripped), in);
    EXPECT_FALSE(stripped);
}

TEST(PrepareImageBytes, UnreadableZtxtIsStripped) {
    std::string in = png(kBadZtxt + kGoodZtxt);
    bool stripped = false;
    std::string out = prepare_image_bytes_for_pil(in, &stripped);
    EXPECT_TRUE(stripped);
    EXPECT_EQ(out, png(""));  // both zTXt chunks go, every other chunk byte for byte
}

TEST(PrepareImageBytes, FailuresAreReportedNotRepaired) {
    // No zTXt to strip, a JPEG-looking header that does not parse, unknown bytes.
    std::string broken_ihdr = PNG_SIGNATURE + chunk("IHDR", "short") + kIdat + kIend;
    for (const std::string& in : {broken_ihdr, std::string("\xFF\xD8\xFF\xE0garbage"), std::string("hello")})
        EXPECT_THROW(prepare_image_bytes_for_pil(in), UnidentifiedImageError);
    // Identified, but the pixel data does not decode: not an identification error, no retry.
    std::string bad_pixels = PNG_SIGNATURE + kIhdr + kBadZtxt + chunk("IDAT", "not zlib") + kIend;
    std::string truncated_data = PNG_SIGNATURE + kIhdr + chunk("IDAT", "not zlib") + kIend;
    try {
        prepare_image_bytes_for_pil(truncated_data);
        ADD_FAILURE();
    } catch (const UnidentifiedImageError&) {
        ADD_FAILURE() << "an undecodable image is identified";
    } catch (const qavo::support::OSError&) {
    }
    EXPECT_THROW(prepare_image_bytes_for_pil(bad_pixels), qavo::support::OSError);
}

TEST(StripPngZtxtChunks, WalksChunksAndKeepsTheRest) {
    auto [out, count] = _strip_png_ztxt_chunks(png(kBadZtxt + kGoodZtxt, "trailing"));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out, png("", "trailing"));

    auto [sig_only, none] = _strip_png_ztxt_chunks(PNG_SIGNATURE);
    EXPECT_EQ(sig_only, PNG_SIGNATURE);
    EXPECT_EQ(none, 0);

    // A chunk declaring more data than is left is copied as it is; the first 8 bytes are not read.
    std::string partial = be32(1000) + "tEXtabc" + std::string(10, 'x');
    auto [copied, zero] = _strip_png_ztxt_chunks("NOTAPNG!" + kIhdr + partial);
    EXPECT_EQ(copied, PNG_SIGNATURE + kIhdr + partial);
    EXPECT_EQ(zero, 0);

    // Fewer than 12 bytes after the last whole chunk, without IEND, are dropped.
    auto [cut, z2] = _strip_png_ztxt_chunks(PNG_SIGNATURE + kIhdr + "short");
    EXPECT_EQ(cut, PNG_SIGNATURE + kIhdr);
}

}  // namespace
}  // namespace qavo_vodoziv::utils
