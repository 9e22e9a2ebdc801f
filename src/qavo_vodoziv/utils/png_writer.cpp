// PNG writing (see png_writer.hpp).
#include "qavo_vodoziv/utils/png_writer.hpp"

#include <png.h>
#include <zlib.h>
#ifdef QAVO_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef QAVO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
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
    const auto* bytes = reinterpret_cast<const unsigned char*>(out.data() + at);
#ifdef QAVO_HAVE_LIBDEFLATE
    const std::uint32_t crc = libdeflate_crc32(0, bytes, data.size() + 4);
#else
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, bytes, data.size() + 4));
#endif
    qavo::support::append_be32(out, crc);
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

// PNG's up filter of a row of `len` samples: each sample less the one above it. The output
// overlaps neither row.
void up_filter(const unsigned char* __restrict row, const unsigned char* __restrict above,
               unsigned char* __restrict out, size_t len) {
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<unsigned char>(row[i] - above[i]);
}

// True when every sample of the row is black or white (0 or 255).
bool black_and_white_row(const unsigned char* row, size_t len) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    auto mixed = [&](size_t at) {
        std::uint64_t v;
        std::memcpy(&v, row + at, 8);
        return v ^ (((v & kHigh) >> 7) * 0xFF);  // zero when each byte is 0x00 or 0xFF
    };
    size_t i = 0;
    // Thirty-two samples a step where the row is long: one test for four words.
    for (; i + 32 <= len; i += 32)
        if ((mixed(i) | mixed(i + 8) | mixed(i + 16) | mixed(i + 24)) != 0) return false;
    for (; i + 8 <= len; i += 8)
        if (mixed(i) != 0) return false;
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

#ifdef QAVO_HAVE_ISAL
// ISA-L's deflate state for one thread, with the buffer its level 1 needs.
struct IsalOwner {
    isal_zstream stream{};
    std::unique_ptr<std::uint8_t[]> level_buffer{new std::uint8_t[ISAL_DEF_LVL1_DEFAULT]};
};

IsalOwner* thread_isal() {
    static qavo::support::PerThread<IsalOwner> owners;
    try {
        return &owners.get();
    } catch (const std::bad_alloc&) {
        return nullptr;  // zlib writes the image
    }
}

// The most image data written in one IDAT chunk (the format allows up to 2^31 - 1 bytes).
constexpr size_t kMostChunk = size_t{1} << 30;

// PNG bytes of the rows, their image data deflated row by row by ISA-L at its level 1 (several
// times zlib's speed, for slightly larger files). Each row takes its own filter: up for a row of
// black and white samples only (a scan's: the rows of a scan are much alike), none for an image
// one pixel wide, sub otherwise. nullopt when ISA-L fails or there is no memory for its state.
std::optional<std::string> encode_png_isal(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha) {
    IsalOwner* owner = thread_isal();
    if (owner == nullptr) return std::nullopt;
    isal_zstream& z = owner->stream;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = owner->level_buffer.get();
    z.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    z.gzip_flag = IGZIP_ZLIB;
    z.flush = NO_FLUSH;
    const size_t row_bytes = static_cast<size_t>(w) * static_cast<size_t>(n);
    std::vector<unsigned char> line(row_bytes + 1);
    // The deflated data, in room for the filtered rows stored as they are (ISA-L's worst case,
    // which pictures seldom come near: pages past what is written are never touched).
    size_t room = (row_bytes + 1) * rows.size();
    room += room / 32 + (size_t{64} << 10);  // stored blocks take 5 bytes in 64 KiB, and the wrapper 6
    std::unique_ptr<char[]> data(new char[room]);
    size_t used = 0;
    for (size_t y = 0; y < rows.size(); ++y) {
        const unsigned char* row = rows[y];
        const bool scan_row = w > 1 && black_and_white_row(row, row_bytes);
        if (scan_row && y > 0) {
            line[0] = 2;  // up
            up_filter(row, rows[y - 1], line.data() + 1, row_bytes);
        } else if (w == 1 || scan_row) {
            line[0] = 0;  // none
            std::memcpy(line.data() + 1, row, row_bytes);
        } else {
            line[0] = 1;  // sub
            sub_filter(row, line.data() + 1, row_bytes, static_cast<size_t>(n));
        }
        z.next_in = line.data();
        z.avail_in = static_cast<std::uint32_t>(line.size());
        z.end_of_stream = y + 1 == rows.size() ? 1 : 0;
        do {
            if (used == room) return std::nullopt;  // never for ISA-L's own bound; zlib then writes it
            z.next_out = reinterpret_cast<std::uint8_t*>(data.get() + used);
            z.avail_out = static_cast<std::uint32_t>(std::min<size_t>(room - used, 0x7fffffffu));
            const std::uint32_t before = z.avail_out, taken = z.avail_in;
            if (isal_deflate(&z) != COMP_OK) return std::nullopt;
            if (z.avail_out == before && z.avail_in == taken && z.internal_state.state != ZSTATE_END)
                return std::nullopt;  // no step forward: never seen, but no loop either
            used += before - z.avail_out;
        } while (z.avail_in > 0 || (z.end_of_stream && z.internal_state.state != ZSTATE_END));
    }
    std::string out = png_head(w, static_cast<int>(rows.size()), n, alpha);
    out.reserve(out.size() + used + 12 * (used / kMostChunk + 2));
    for (size_t at = 0; at < used; at += kMostChunk)
        append_png_chunk(out, "IDAT", std::string_view(data.get() + at, std::min(kMostChunk, used - at)));
    append_png_chunk(out, "IEND", {});
    return out;
}
#endif

// Encodes 8-bit gray or RGB samples (with or without a straight alpha band) as PNG: through
// ISA-L where the build has it; otherwise larger images write their image data in steps through
// zlib, and small ones go through libpng.
std::string encode_png(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha) {
#ifdef QAVO_HAVE_ISAL
    if (w > 0 && !rows.empty())
        if (auto png = encode_png_isal(rows, w, n, alpha)) return std::move(*png);
#endif
    const bool black_and_white = n == 1 && !alpha && only_black_and_white(rows, w);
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
