// Image byte preparation on PNGs built here chunk by chunk.
#include "qavo_vodoziv/utils/image_utils.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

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

/// A size x size gray JPEG with a gradient, written by libjpeg.
std::string gray_jpeg(int size) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = cinfo.image_height = static_cast<JDIMENSION>(size);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) row[x] = static_cast<unsigned char>((x * 7 + y * 13) & 0xFF);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), length);
    std::free(buffer);
    return out;
}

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

TEST(PrepareImageBytes, ZtxtIsJudgedAsTheReaderJudgesIt) {
    // Text that does not inflate is read as empty: the picture opens as it is, nothing is cut.
    std::string garbage = png(chunk("zTXt", std::string("Comment\0\0", 9) + "not zlib at all"));
    bool stripped = true;
    EXPECT_EQ(prepare_image_bytes_for_pil(garbage, &stripped), garbage);
    EXPECT_FALSE(stripped);
    // Text that inflates past 1 MB is refused outright.
    std::string huge = png(chunk("zTXt", std::string("Comment\0\0", 9) + deflate(std::string(2 << 20, 'a'))));
    EXPECT_THROW(prepare_image_bytes_for_pil(huge), qavo::support::ValueError);
}

TEST(PrepareImageBytes, TruncatedJpegIsRefused) {
    // A 64 x 64 JPEG cut in its scan data: libjpeg alone would pad it with gray.
    std::string whole = gray_jpeg(64);
    ASSERT_NO_THROW(prepare_image_bytes_for_pil(whole));
    std::string cut = whole.substr(0, whole.size() * 2 / 3);
    try {
        prepare_image_bytes_for_pil(cut);
        ADD_FAILURE() << "a truncated JPEG was taken as readable";
    } catch (const UnidentifiedImageError&) {
        ADD_FAILURE() << "a truncated JPEG is identified, then refused while decoding";
    } catch (const qavo::support::OSError& e) {
        EXPECT_EQ(e.message(), "image file is truncated");
    }
}

TEST(ImageFormat, IdentifiesWhatTheReaderOpensByItsHeader) {
    std::string tga(18, '\0');
    tga[2] = 2;    // true colour
    tga[12] = 4;   // width 4
    tga[14] = 2;   // height 2
    tga[16] = 24;  // bits per pixel
    std::string pcx(128, '\0');
    pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[8] = 3, pcx[10] = 1;
    const std::pair<std::string, std::string> cases[] = {
        {png(""), "PNG"},
        {"P6\n2 2\n255\n", "PPM"},
        {"P1 1 1 0", "PPM"},
        {std::string("\0\0\1\0\1\0", 6) + std::string(16, '\0'), "ICO"},
        {std::string("\0\0\2\0\1\0", 6) + std::string(16, '\0'), "CUR"},
        {"GIF89a", "GIF"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "WEBP"},
        {"DDS |", "DDS"},
        {std::string("\x01\xDA\x01\x01", 4), "SGI"},
        {tga, "TGA"},
        {pcx, "PCX"},
        {"P7 not netpbm", ""},
        {"plain text, not a picture", ""},
        {std::string(18, '\0'), ""},
    };
    for (const auto& [bytes, format] : cases) EXPECT_EQ(image_format_of(bytes), format) << bytes.substr(0, 8);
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
