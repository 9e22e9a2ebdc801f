// PNG writing (see png_writer.hpp).
#include "qavo_vodoziv/utils/png_writer.hpp"

#include <png.h>
#include <zlib.h>
#ifdef QAVO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "support/byte_order.hpp"
#include "support/per_thread.hpp"

namespace qavo_vodoziv::utils {

void append_png_chunk(std::string& out, std::string_view type, std::string_view data) {
    qavo::support::append_be32(out, static_cast<std::uint32_t>(data.size()));
    const size_t at = out.size();
    out.append(type.substr(0, 4));
    out.append(data);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(data.size() + 4));
    qavo::support::append_be32(out, static_cast<std::uint32_t>(crc));
}

namespace {

void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void png_fail(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message ? message : "PNG encoding failed";
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

// PNG's sub filter of a row of `len` samples, `n` a pixel: each sample less the same sample of
// the pixel to its left (the first pixel as it is). The rows do not overlap.
void sub_filter(const unsigned char* __restrict row, unsigned char* __restrict out, size_t len, size_t n) {
    const size_t lead = std::min(len, n);
    std::memcpy(out, row, lead);
    for (size_t i = lead; i < len; ++i) out[i] = static_cast<unsigned char>(row[i] - row[i - n]);
}

// True when every sample of the row is black or white (0 or 255).
bool black_and_white_row(const unsigned char* row, size_t len) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, row + i, 8);
        if (v != ((v & kHigh) >> 7) * 0xFF) return false;
    }
    for (; i < len; ++i)
        if (row[i] != 0 && row[i] != 255) return false;
    return true;
}

// True when every sample of the gray image is black or white (a scan): stops after the
// first row holding another value, so pictures with shades cost a row or two.
bool only_black_and_white(const std::vector<const unsigned char*>& rows, int w) {
    for (const unsigned char* row : rows)
        if (!black_and_white_row(row, static_cast<size_t>(w))) return false;
    return true;
}

// Encodes 8-bit gray or RGB samples (with or without a straight alpha band) as PNG, with
// fast settings chosen by content (the pixels are the same whatever the settings): black
// and white scans as unfiltered rows with run-length deflate, faster and smaller than any
// filter there; other pictures with the sub filter and zlib level 3, which take a fraction
// of the time of the default level for slightly larger files.
// The image's rows are given one pointer each, `w` pixels of `n` samples from each.
std::string encode_png_libpng(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha, bool black_and_white) {
    const int h = static_cast<int>(rows.size());
    std::string out;
    std::string error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_fail, png_quiet);
    if (!png) throw PngWriteError("PNG encoding failed: out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw PngWriteError("PNG encoding failed: " + error);
    }
    png_set_write_fn(png, &out, png_append, nullptr);
    const int color = (n - (alpha ? 1 : 0)) == 1 ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                                 : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, color,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (black_and_white) {
        png_set_compression_strategy(png, Z_RLE);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    } else {
        png_set_compression_level(png, 3);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_write_info(png, info);
    for (const unsigned char* row : rows) png_write_row(png, const_cast<png_bytep>(row));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The image data libpng writes above at once, for images whose filtered rows take more than
// 16 KiB (libpng narrows the zlib window of smaller ones): the same deflate settings and
// rows, so the same bytes, with the zlib wrapper written here. zlib's checksum of the data
// goes one byte at a time; this one is computed apart, several times faster. nullopt when
// the image data fill whole IDAT chunks exactly (libpng's last chunk is then left to it).
constexpr size_t kPngChunkBytes = 8192;  // libpng's IDAT size (PNG_ZBUF_SIZE)
constexpr size_t kPngSmallImage = 16384;

std::uint32_t adler_of(std::uint32_t adler, const unsigned char* data, size_t len) {
#ifdef QAVO_HAVE_LIBDEFLATE
    return libdeflate_adler32(adler, data, len);
#else
    return static_cast<std::uint32_t>(adler32_z(adler, data, len));
#endif
}

// The PNG signature and header of an 8-bit image of `n` samples a pixel (the last one alpha
// with `alpha`).
std::string png_head(int w, int h, int n, bool alpha) {
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    std::string out(kSignature, 8);
    std::string ihdr;
    qavo::support::append_be32(ihdr, static_cast<std::uint32_t>(w));
    qavo::support::append_be32(ihdr, static_cast<std::uint32_t>(h));
    const int colors = n - (alpha ? 1 : 0);
    const char rest[5] = {8, static_cast<char>(colors == 1 ? (alpha ? 4 : 0) : (alpha ? 6 : 2)), 0, 0, 0};
    ihdr.append(rest, 5);
    append_png_chunk(out, "IHDR", ihdr);
    return out;
}

std::optional<std::string> encode_png_direct(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha,
                                             bool black_and_white) {
    const size_t row_bytes = static_cast<size_t>(w) * static_cast<size_t>(n);
    // libpng's settings: Z_RLE at the default level and no filter for scans; level 3, the
    // sub filter and libpng's default strategy for filtered rows (Z_FILTERED); window 15,
    // memory level 8.
    // An image one pixel wide has nothing to its left: libpng writes its rows unfiltered, and
    // deflates them with zlib's default strategy.
    const bool unfiltered = black_and_white || w == 1;
    const int level = black_and_white ? Z_DEFAULT_COMPRESSION : 3;
    const int strategy = black_and_white ? Z_RLE : unfiltered ? Z_DEFAULT_STRATEGY : Z_FILTERED;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return std::nullopt;
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    std::string out = png_head(w, static_cast<int>(rows.size()), n, alpha);

    // The zlib stream (its header as zlib writes it for these settings, the raw deflate data,
    // then the checksum of the filtered rows) goes out in IDAT chunks of libpng's size as it
    // is made.
    unsigned char idat[kPngChunkBytes];
    size_t filled = 0;
    auto emit = [&] {
        append_png_chunk(out, "IDAT", std::string_view(reinterpret_cast<const char*>(idat), filled));
        filled = 0;
    };
    auto put = [&](const unsigned char* p, size_t len) {
        while (len > 0) {
            const size_t k = std::min(len, kPngChunkBytes - filled);
            std::memcpy(idat + filled, p, k);
            filled += k, p += k, len -= k;
            if (filled == kPngChunkBytes) emit();
        }
    };
    const unsigned level_flags = strategy >= Z_HUFFMAN_ONLY ? 0 : (level == Z_DEFAULT_COMPRESSION ? 2 : level < 6 ? 1 : 3);
    unsigned header = (0x78u << 8) | (level_flags << 6);
    header += 31 - header % 31;
    unsigned char head[2];
    qavo::support::store_be16(head, static_cast<std::uint16_t>(header));
    put(head, 2);
    std::uint32_t adler = 1;
    std::vector<unsigned char> line(row_bytes + 1);
    auto pump = [&](int flush) {
        int r = Z_OK;
        do {
            z.next_out = idat + filled;
            z.avail_out = static_cast<uInt>(kPngChunkBytes - filled);
            r = deflate(&z, flush);
            if (r == Z_STREAM_ERROR) return false;
            filled = kPngChunkBytes - z.avail_out;
            if (filled == kPngChunkBytes) emit();
        } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
        return true;
    };
    for (size_t y = 0; y < rows.size(); ++y) {
        const unsigned char* row = rows[y];
        if (unfiltered) {
            line[0] = 0;  // none
            std::memcpy(line.data() + 1, row, row_bytes);
        } else {
            line[0] = 1;  // sub
            sub_filter(row, line.data() + 1, row_bytes, static_cast<size_t>(n));
        }
        adler = adler_of(adler, line.data(), line.size());
        z.next_in = line.data();
        z.avail_in = static_cast<uInt>(line.size());
        if (!pump(y + 1 == rows.size() ? Z_FINISH : Z_NO_FLUSH)) return std::nullopt;
    }
    unsigned char tail[4];
    qavo::support::store_be32(tail, adler);
    put(tail, 4);
    if (filled == 0) return std::nullopt;
    emit();
    append_png_chunk(out, "IEND", {});
    return out;
}

#ifdef QAVO_HAVE_LIBDEFLATE
// libdeflate's level for image data: faster than zlib's level 3 at about the same size.
constexpr int kWholeLevel = 2;
// The most filtered bytes deflated in one piece (held beside the pixels while they are
// deflated); larger images go through zlib in steps.
constexpr size_t kMostWhole = size_t{128} << 20;

struct CompressorOwner {
    libdeflate_compressor* c = libdeflate_alloc_compressor(kWholeLevel);
    ~CompressorOwner() {
        if (c != nullptr) libdeflate_free_compressor(c);
    }
};

libdeflate_compressor* thread_compressor() {
    static qavo::support::PerThread<CompressorOwner> owners;
    try {
        return owners.get().c;
    } catch (const std::bad_alloc&) {
        return nullptr;  // zlib writes the image in steps
    }
}

// PNG bytes of the rows with all their image data deflated at once by libdeflate, in one IDAT
// chunk. Each row takes its own filter: none for a row of black and white samples only (a
// scan's) and for an image one pixel wide, sub otherwise. nullopt when the image is too large
// for that or there is no memory for a compressor.
std::optional<std::string> encode_png_whole(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha) {
    const size_t row_bytes = static_cast<size_t>(w) * static_cast<size_t>(n);
    const size_t total = (row_bytes + 1) * rows.size();
    if (total > kMostWhole) return std::nullopt;
    libdeflate_compressor* compressor = thread_compressor();
    if (compressor == nullptr) return std::nullopt;
    std::unique_ptr<unsigned char[]> filtered(new unsigned char[total]);
    unsigned char* line = filtered.get();
    for (const unsigned char* row : rows) {
        if (w == 1 || black_and_white_row(row, row_bytes)) {
            line[0] = 0;  // none
            std::memcpy(line + 1, row, row_bytes);
        } else {
            line[0] = 1;  // sub
            sub_filter(row, line + 1, row_bytes, static_cast<size_t>(n));
        }
        line += row_bytes + 1;
    }
    const size_t bound = libdeflate_zlib_compress_bound(compressor, total);
    std::unique_ptr<unsigned char[]> packed(new unsigned char[bound]);
    const size_t size = libdeflate_zlib_compress(compressor, filtered.get(), total, packed.get(), bound);
    filtered.reset();
    if (size == 0 || size > 0x7fffffffu) return std::nullopt;
    std::string out = png_head(w, static_cast<int>(rows.size()), n, alpha);
    out.reserve(out.size() + size + 24);
    qavo::support::append_be32(out, static_cast<std::uint32_t>(size));
    const size_t at = out.size();
    out.append("IDAT");
    out.append(reinterpret_cast<const char*>(packed.get()), size);
    qavo::support::append_be32(out, libdeflate_crc32(0, out.data() + at, size + 4));
    append_png_chunk(out, "IEND", {});
    return out;
}
#endif

// Encodes 8-bit gray or RGB samples (with or without a straight alpha band) as PNG. Black and
// white scans go through zlib's run-length mode row by row, which beats deflating them at once
// (the whole filtered copy of a large scan costs more in memory traffic than it saves); other
// pictures are deflated at once by libdeflate where it can. Otherwise larger images write their
// image data in steps, and small ones go through libpng.
std::string encode_png(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha) {
    const bool black_and_white = n == 1 && !alpha && only_black_and_white(rows, w);
#ifdef QAVO_HAVE_LIBDEFLATE
    if (!black_and_white && w > 0 && !rows.empty())
        if (auto png = encode_png_whole(rows, w, n, alpha)) return std::move(*png);
#endif
    if (w > 0 && (static_cast<size_t>(w) * n + 1) * rows.size() > kPngSmallImage)
        if (auto png = encode_png_direct(rows, w, n, alpha, black_and_white)) return std::move(*png);
    return encode_png_libpng(rows, w, n, alpha, black_and_white);
}

}  // namespace

std::string encode_png_rows(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha, PngWriter writer) {
    const auto black_and_white = [&] { return n == 1 && !alpha && only_black_and_white(rows, w); };
    switch (writer) {
        case PngWriter::Fastest: return encode_png(rows, w, n, alpha);
        case PngWriter::ZlibSteps:
            if (w > 0 && !rows.empty())
                if (auto png = encode_png_direct(rows, w, n, alpha, black_and_white())) return std::move(*png);
            break;
        case PngWriter::Libpng: break;
    }
    return encode_png_libpng(rows, w, n, alpha, black_and_white());
}

}  // namespace qavo_vodoziv::utils
