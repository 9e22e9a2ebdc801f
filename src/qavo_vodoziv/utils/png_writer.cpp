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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "qavo_vodoziv/utils/deflate_runs.hpp"
#include "qavo_vodoziv/utils/detail/png_stripes.hpp"
#include "support/core/byte_order.hpp"
#include "support/system/parallel.hpp"
#include "support/system/per_thread.hpp"

namespace qavo_vodoziv::utils {

namespace {

// The CRC-32 of a chunk's type and data, `len` bytes from `bytes`.
std::uint32_t crc_of(const void* bytes, size_t len) {
#ifdef QAVO_HAVE_LIBDEFLATE
    return libdeflate_crc32(0, bytes, len);
#else
    return static_cast<std::uint32_t>(crc32_z(0, static_cast<const unsigned char*>(bytes), len));
#endif
}

}  // namespace

void append_png_chunk(std::string& out, std::string_view type, std::string_view data) {
    qavo::support::append_be32(out, static_cast<std::uint32_t>(data.size()));
    const size_t at = out.size();
    out.append(type.substr(0, 4));
    out.append(data);
    qavo::support::append_be32(out, crc_of(out.data() + at, data.size() + 4));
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
    size_t i = lead;
#if defined(__SSE2__)
    for (; i + 16 <= len; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i - n))));
#endif
    for (; i < len; ++i) out[i] = static_cast<unsigned char>(row[i] - row[i - n]);
}

// PNG's up filter of a row of `len` samples: each sample less the one above it. The output
// overlaps neither row.
void up_filter(const unsigned char* __restrict row, const unsigned char* __restrict above,
               unsigned char* __restrict out, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= len; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i))));
#endif
    for (; i < len; ++i) out[i] = static_cast<unsigned char>(row[i] - above[i]);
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

// The up filter of a row into `out` (as `up_filter`, or the row itself without `above`), and
// whether the row holds black and white samples only: one pass over both.
bool up_filter_black_and_white(const unsigned char* __restrict row, const unsigned char* __restrict above,
                               unsigned char* __restrict out, size_t len) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i white = _mm_set1_epi8(-1);
    __m128i ok = white;
    for (; i + 16 <= len; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        ok = _mm_and_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, white)));
        const __m128i up = above ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i)) : _mm_setzero_si128();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(v, up));
    }
    bool black_and_white = _mm_movemask_epi8(ok) == 0xffff;
#else
    bool black_and_white = true;
#endif
    for (; i < len; ++i) {
        black_and_white = black_and_white && (row[i] == 0 || row[i] == 255);
        out[i] = static_cast<unsigned char>(row[i] - (above ? above[i] : 0));
    }
    return black_and_white;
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

// The most image data written in one IDAT chunk (the format allows up to 2^31 - 1 bytes).
constexpr size_t kMostChunk = size_t{1} << 30;

// The zlib header of a stream deflated with a 32 KiB window (its check bits made whole).
constexpr char kZlibHeader[2] = {0x78, 0x01};

// The bytes of filtered rows deflated at once: a stripe of rows, deflated on its own and ended
// on a whole byte (nothing referred to across it), so that stripes are deflated on several
// threads and joined into one stream.
constexpr size_t kStripeBytes = size_t{256} << 10;

// The IDAT chunk begun at `idat` of `out` (its length and type left as room, its zlib stream
// after them) closed, and the PNG ended; a stream over the largest chunk goes into several.
std::string close_png(std::string out, size_t idat) {
    const size_t zlib = out.size() - idat - 8;
    if (zlib > kMostChunk) {
        const std::string stream = out.substr(idat + 8);
        out.resize(idat);
        for (size_t at = 0; at < stream.size(); at += kMostChunk)
            append_png_chunk(out, "IDAT", std::string_view(stream).substr(at, std::min(kMostChunk, stream.size() - at)));
        append_png_chunk(out, "IEND", {});
        return out;
    }
    auto* chunk = reinterpret_cast<unsigned char*>(out.data() + idat);
    qavo::support::store_be32(chunk, static_cast<std::uint32_t>(zlib));
    std::memcpy(chunk + 4, "IDAT", 4);
    qavo::support::append_be32(out, crc_of(chunk + 4, zlib + 4));
    append_png_chunk(out, "IEND", {});
    return out;
}

// The PNG of `rows` rows (`line` filtered bytes each) whose zlib stream is made of stripes:
// `stripe(y0, y1, last, out, adler)` appends the deflated rows [y0, y1) to `out` and runs the
// checksum `adler` over their filtered bytes, false when it cannot. The stream is written into
// the PNG's IDAT chunk as it is made. Stripes go to the process's threads where it has several
// (each then deflated apart, their checksums combined).
template <class Stripe>
std::optional<std::string> striped_png(int w, int n, bool alpha, size_t rows, size_t line, bool one_thread,
                                       const Stripe& stripe) {
    const size_t stripe_rows = std::max<size_t>(1, kStripeBytes / line);
    const size_t stripes = (rows + stripe_rows - 1) / stripe_rows;
    std::string out = png_head(w, static_cast<int>(rows), n, alpha);
    const size_t idat = out.size();
    out.append(8, '\0');
    out.append(kZlibHeader, 2);
    const size_t threads = one_thread ? 1 : qavo::support::parallel::threads_for(stripes, 1, stripes);
    if (threads <= 1) {
        std::uint32_t adler = 1;
        for (size_t y0 = 0; y0 < rows; y0 += stripe_rows) {
            if (!stripe(y0, std::min(rows, y0 + stripe_rows), y0 + stripe_rows >= rows, out, adler)) return std::nullopt;
            if (y0 == 0 && stripes > 1)  // room for the rest at the first stripe's rate, and some
                out.reserve(out.size() + (out.size() - idat) * (stripes - 1) * 9 / 8 + 64);
        }
        qavo::support::append_be32(out, adler);  // the zlib stream's checksum
        return close_png(std::move(out), idat);
    }
    struct Part {
        std::string data;
        std::uint32_t adler = 1;
        bool made = false;
    };
    std::vector<Part> parts(stripes);
    qavo::support::parallel::for_each_index(stripes, threads, [&](size_t s) {
        const size_t y0 = s * stripe_rows;
        parts[s].made = stripe(y0, std::min(rows, y0 + stripe_rows), s + 1 == stripes, parts[s].data, parts[s].adler);
    });
    std::uint32_t adler = 1;
    size_t size = out.size() + 4 + 12 + 12;
    for (const Part& part : parts) {
        if (!part.made) return std::nullopt;
        size += part.data.size();
    }
    out.reserve(size);
    for (size_t s = 0; s < stripes; ++s) {
        const size_t len = (std::min(rows, (s + 1) * stripe_rows) - s * stripe_rows) * line;
        adler = s == 0 ? parts[s].adler
                       : static_cast<std::uint32_t>(adler32_combine(adler, parts[s].adler, static_cast<z_off_t>(len)));
        out += parts[s].data;
    }
    qavo::support::append_be32(out, adler);  // the zlib stream's checksum
    return close_png(std::move(out), idat);
}

// PNG bytes of a black and white gray image: rows after the first filtered up (a scan's rows
// are much alike, so most of their samples become zeros), deflated as runs of repeated bytes.
// nullopt as soon as a row holds another shade.
std::optional<std::string> encode_png_runs(const std::vector<const unsigned char*>& rows, int w, bool one_thread) {
    const size_t row_bytes = static_cast<size_t>(w);
    auto stripe = [&](size_t y0, size_t y1, bool last, std::string& out, std::uint32_t& adler) {
        std::vector<unsigned char> line(row_bytes + 1);
        DeflateRuns deflate(out);
        for (size_t y = y0; y < y1; ++y) {
            line[0] = y == 0 ? 0 : 2;  // none, then up
            if (!up_filter_black_and_white(rows[y], y == 0 ? nullptr : rows[y - 1], line.data() + 1, row_bytes))
                return false;
            adler = adler_of(adler, line.data(), line.size());
            deflate.write(line.data(), line.size());
        }
        deflate.finish(last);
        return true;
    };
    return striped_png(w, 1, false, rows.size(), row_bytes + 1, one_thread, stripe);
}

// Adler-32 over runs of repeated bytes: a run of n bytes of v adds n v to the sum a and
// n a + v n (n + 1) / 2 to the sum b; the sums are reduced only now and then.
class AdlerRuns {
public:
    explicit AdlerRuns(std::uint32_t adler) : a_(adler & 0xffff), b_(adler >> 16) {}

    void add(unsigned char value, std::uint64_t count) {
        if (count > (std::uint64_t{1} << 20)) {
            for (; count > 0; count -= std::min<std::uint64_t>(count, std::uint64_t{1} << 20))
                add(value, std::min<std::uint64_t>(count, std::uint64_t{1} << 20));
            return;
        }
        b_ += count * a_ + value * (count * (count + 1) / 2);
        a_ += count * value;
        if (a_ >= (std::uint64_t{1} << 32)) a_ %= kBase;
        if (b_ >= (std::uint64_t{1} << 62)) b_ %= kBase;
    }
    std::uint32_t value() const { return static_cast<std::uint32_t>(((b_ % kBase) << 16) | (a_ % kBase)); }

private:
    static constexpr std::uint64_t kBase = 65521;
    std::uint64_t a_, b_;
};

// Row y filtered into `line` (its filter type first): up for a row of black and white samples
// only after another row (a scan's rows are much alike), none for such a first row or an image
// one pixel wide, sub otherwise.
void filter_row(const std::vector<const unsigned char*>& rows, size_t y, int w, int n, unsigned char* line) {
    const size_t row_bytes = static_cast<size_t>(w) * static_cast<size_t>(n);
    const unsigned char* row = rows[y];
    const bool scan_row = w > 1 && black_and_white_row(row, row_bytes);
    if (scan_row && y > 0) {
        line[0] = 2;  // up
        up_filter(row, rows[y - 1], line + 1, row_bytes);
    } else if (w == 1 || scan_row) {
        line[0] = 0;  // none
        std::memcpy(line + 1, row, row_bytes);
    } else {
        line[0] = 1;  // sub
        sub_filter(row, line + 1, row_bytes, static_cast<size_t>(n));
    }
}

}  // namespace

namespace detail {

#ifdef QAVO_HAVE_ISAL
// ISA-L at level 1: its fastest matching, with Huffman codes made for each block.
//
// That matching, in the SSE and AVX2 code of ISA-L 2.30 (its levels 1 and 2), begins input that
// has no history by hashing the input's third byte from the wrong register: it hashes bits 16 to
// 47 of the isal_zstream's address instead. Which slot of the hash table then holds that byte
// depends on where the stream lies in memory, so the matches found, and the bytes written, now
// and then differed between threads and between processes for the same rows. Only that start
// goes wrong: the code that matches the last bytes of flushed input hashes the bytes themselves.
// So a stripe's first bytes are deflated alone with a sync flush (by that code, as they are too
// few for the other), and the rest after them, which then has history from its first byte.
constexpr std::uint32_t kStripeLevelBuffer = ISAL_DEF_LVL1_DEFAULT;

// The bytes deflated alone first: more than the 3 that ISA-L leaves unmatched at the end of its
// input (with no more, nothing would become history), and no more than the 16 that its main
// matching leaves to the code for the last bytes when the input is flushed.
constexpr std::size_t kStripeLead = 16;
static_assert(kStripeLead > 3 && kStripeLead <= 16);

struct StripeDeflater {
    isal_zstream stream{};
    std::unique_ptr<std::uint8_t[]> level_buffer{new std::uint8_t[kStripeLevelBuffer]};
    std::vector<unsigned char> filtered, deflated;
};

namespace {

// One call of ISA-L's deflate over `len` bytes at `in`; false when it did not take them all and
// finish the flush asked (`flush`, or the end of the stream with `last`).
bool isal_step(isal_zstream& z, const unsigned char* in, std::size_t len, int flush, bool last) {
    z.next_in = const_cast<std::uint8_t*>(in);
    z.avail_in = static_cast<std::uint32_t>(len);
    z.flush = static_cast<std::uint16_t>(last ? NO_FLUSH : flush);
    z.end_of_stream = last ? 1 : 0;
    if (isal_deflate(&z) != COMP_OK || z.avail_in != 0) return false;
    return z.internal_state.state == (last ? ZSTATE_END : ZSTATE_NEW_HDR);
}

}  // namespace

bool deflate_stripe(StripeDeflater& deflater, const unsigned char* in, std::size_t len, bool last, std::string& out) {
    if (len > (std::size_t{1} << 30)) return false;
    // Room for stored blocks at worst, their heads and the flushes.
    deflater.deflated.resize(len + len / 16 + 1024);
    isal_zstream& z = deflater.stream;
    isal_deflate_init(&z);
    z.level = 1;
    z.level_buf = deflater.level_buffer.get();
    z.level_buf_size = kStripeLevelBuffer;
    z.gzip_flag = IGZIP_DEFLATE;
    z.next_out = deflater.deflated.data();
    z.avail_out = static_cast<std::uint32_t>(deflater.deflated.size());
    const std::size_t lead = std::min(len, kStripeLead);
    if (lead < len && !isal_step(z, in, lead, SYNC_FLUSH, false)) return false;
    const std::size_t at = lead < len ? lead : 0;
    if (!isal_step(z, in + at, len - at, FULL_FLUSH, last)) return false;
    out.append(reinterpret_cast<const char*>(deflater.deflated.data()), z.total_out);
    return true;
}
#else
struct StripeDeflater {};

bool deflate_stripe(StripeDeflater&, const unsigned char*, std::size_t, bool, std::string&) { return false; }
#endif

std::size_t stripe_deflater_bytes() { return sizeof(StripeDeflater); }

StripeDeflater* make_stripe_deflater(void* room) { return new (room) StripeDeflater(); }

void end_stripe_deflater(StripeDeflater* deflater) noexcept { deflater->~StripeDeflater(); }

static_assert(alignof(StripeDeflater) <= kStripeDeflaterAlignment);

}  // namespace detail

namespace {

#ifdef QAVO_HAVE_ISAL
// This thread's stripe deflater, made on its first use; null when there is no memory for it
// (the image is then written another way).
detail::StripeDeflater* thread_stripe_deflater() {
    static qavo::support::PerThread<detail::StripeDeflater> deflaters;
    try {
        return &deflaters.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// PNG bytes of the rows (filtered by `filter_row`), deflated stripe by stripe by this thread's
// stripe deflater: several times zlib's speed. nullopt when it fails or there is no memory for
// it.
std::optional<std::string> encode_png_stripes(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha,
                                              bool one_thread) {
    const size_t line = static_cast<size_t>(w) * static_cast<size_t>(n) + 1;
    auto stripe = [&](size_t y0, size_t y1, bool last, std::string& out, std::uint32_t& adler) {
        detail::StripeDeflater* deflater = thread_stripe_deflater();
        if (deflater == nullptr) return false;
        const size_t len = (y1 - y0) * line;
        deflater->filtered.resize(len);
        unsigned char* f = deflater->filtered.data();
        for (size_t y = y0; y < y1; ++y) filter_row(rows, y, w, n, f + (y - y0) * line);
        adler = adler_of(adler, f, len);
        return detail::deflate_stripe(*deflater, f, len, last, out);
    };
    return striped_png(w, n, alpha, rows.size(), line, one_thread, stripe);
}
#endif

// Encodes 8-bit gray or RGB samples (with or without a straight alpha band) as PNG: black and
// white scans as runs; other images through ISA-L where the build has it, otherwise larger ones
// in steps through zlib and small ones through libpng.
std::string encode_png(const std::vector<const unsigned char*>& rows, int w, int n, bool alpha, bool one_thread) {
    if (n == 1 && !alpha && w > 0 && !rows.empty() && black_and_white_row(rows[0], static_cast<size_t>(w)))
        if (auto png = encode_png_runs(rows, w, one_thread)) return std::move(*png);
#ifdef QAVO_HAVE_ISAL
    if (w > 0 && !rows.empty())
        if (auto png = encode_png_stripes(rows, w, n, alpha, one_thread)) return std::move(*png);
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
        case PngWriter::Fastest: return encode_png(rows, w, n, alpha, false);
        case PngWriter::FastestOneThread: return encode_png(rows, w, n, alpha, true);
        case PngWriter::ZlibSteps:
            if (w > 0 && !rows.empty())
                if (auto png = encode_png_direct(rows, w, n, alpha, black_and_white())) return std::move(*png);
            break;
        case PngWriter::Libpng: break;
    }
    return encode_png_libpng(rows, w, n, alpha, black_and_white());
}

std::string encode_png_gray_runs(int w, int h, const std::function<void(int, SampleRuns&)>& row) {
    const size_t line = static_cast<size_t>(w) + 1;
    auto stripe = [&](size_t y0, size_t y1, bool last, std::string& out, std::uint32_t& adler) {
        DeflateRuns deflate(out);
        AdlerRuns sums(adler);
        SampleRuns above, cur;
        if (y0 > 0) row(static_cast<int>(y0 - 1), above);
        // Runs of one value are joined before they are written (rows much like the row above
        // filter to long runs of zeros made of many pieces).
        unsigned char pending_value = 0;
        std::uint64_t pending = 0;
        auto flush = [&] {
            if (pending == 0) return;
            sums.add(pending_value, pending);
            deflate.write_run(pending_value, pending);
            pending = 0;
        };
        auto put = [&](unsigned char value, std::uint32_t count) {
            if (value != pending_value) {
                flush();
                pending_value = value;
            }
            pending += count;
        };
        for (size_t y = y0; y < y1; ++y) {
            cur.clear();
            row(static_cast<int>(y), cur);
            if (y == 0) {
                put(0, 1);  // filter none: the samples as they are
                for (const auto& [value, count] : cur) put(value, count);
            } else {
                put(2, 1);  // filter up: each sample less the one above it
                size_t i = 0, j = 0;
                std::uint32_t left_i = cur.empty() ? 0 : cur[0].second, left_j = above.empty() ? 0 : above[0].second;
                while (i < cur.size() && j < above.size()) {
                    const std::uint32_t step = std::min(left_i, left_j);
                    if (step > 0) put(static_cast<unsigned char>(cur[i].first - above[j].first), step);
                    left_i -= step;
                    left_j -= step;
                    if (left_i == 0 && ++i < cur.size()) left_i = cur[i].second;
                    if (left_j == 0 && ++j < above.size()) left_j = above[j].second;
                }
            }
            std::swap(above, cur);
        }
        flush();
        adler = sums.value();
        deflate.finish(last);
        return true;
    };
    std::optional<std::string> png = striped_png(w, 1, false, static_cast<size_t>(h), line, false, stripe);
    return std::move(*png);
}

}  // namespace qavo_vodoziv::utils
