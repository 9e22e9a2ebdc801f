// JBIG2 bitmap sizes from segment headers (see jbig2_pixels.hpp), and the JBIG2 decoding of
// MuPDF held to the load's pixel limit: MuPDF decodes a JBIG2 stream (a picture, or any stream
// filtered through JBIG2Decode) by handing all of its data to the decoder, which makes the page
// and the regions the data declare, however much larger than the picture they are; the link
// redirects the opening of that filter here, where those sizes are read first.
#include "qavo_vodoziv/loader/pdf/detail/jbig2_pixels.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/detail/redirected.hpp"

namespace qavo_vodoziv::loader::pdf::detail {

namespace {

// Segment types (ITU-T T.88, 7.3).
constexpr int kPageInformation = 48;
constexpr int kEndOfStripe = 50;
constexpr int kEndOfFile = 51;

// Types whose data start with a region segment information field: text, halftone, generic and
// refinement regions, intermediate or immediate.
bool is_region(int type) {
    switch (type) {
        case 6: case 7: case 22: case 23: case 36: case 38: case 39: case 40: case 42: case 43: return true;
        default: return false;
    }
}

std::uint32_t be32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

struct Header {
    int type = 0;
    std::uint64_t length = 0;  // 0xffffffff: unknown (an immediate generic region's)
};

// Reads the segment header at `at`, moving past it; false where it does not fit or makes no
// sense.
bool read_header(const unsigned char* data, std::size_t size, std::size_t& at, Header& out) {
    if (size - at < 6) return false;
    const std::uint32_t number = be32(data + at);
    const unsigned flags = data[at + 4];
    out.type = static_cast<int>(flags & 0x3f);
    at += 5;
    std::uint64_t referred = data[at] >> 5;
    if (referred == 7) {
        if (size - at < 4) return false;
        referred = be32(data + at) & 0x1fffffff;
        at += 4 + (referred + 8) / 8;  // the retention bits, one a referred segment and one more
    } else {
        at += 1;
    }
    const std::uint64_t number_size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
    const std::uint64_t rest = referred * number_size + ((flags & 0x40) ? 4 : 1) + 4;
    if (at > size || rest > size - at) return false;
    at += static_cast<std::size_t>(rest - 4);
    out.length = be32(data + at);
    at += 4;
    return true;
}

// What the segments seen so far ask a decoder for.
struct Tally {
    std::optional<BitmapSize> largest;
    std::uint64_t page_w = 0, page_h = 0;
    bool page_unknown_height = false;
    std::uint64_t stripes_end = 0;  // rows a page of unknown height reaches

    void note(std::uint64_t w, std::uint64_t h) {
        const BitmapSize b{w, h};
        if (!largest || b.pixels() > largest->pixels()) largest = b;
    }
    // The data of a segment of `type`, of which `len` bytes are at `p`.
    void segment(int type, const unsigned char* p, std::size_t len) {
        if (type == kPageInformation && len >= 8) {
            page_w = be32(p);
            page_h = be32(p + 4);
            page_unknown_height = page_h == 0xffffffffu;
            stripes_end = 0;
            if (!page_unknown_height) note(page_w, page_h);
        } else if (type == kEndOfStripe && len >= 4 && page_unknown_height) {
            stripes_end = std::max<std::uint64_t>(stripes_end, std::uint64_t{be32(p)} + 1);
            note(page_w, stripes_end);
        } else if (is_region(type) && len >= 16) {
            const std::uint64_t w = be32(p), h = be32(p + 4), y = be32(p + 12);
            note(w, h);
            if (page_unknown_height) {
                stripes_end = std::max(stripes_end, y + h);
                note(page_w, stripes_end);
            }
        }
    }
};

}  // namespace

std::optional<BitmapSize> largest_jbig2_bitmap(const unsigned char* data, std::size_t size, bool embedded) {
    Tally tally;
    std::size_t at = 0;
    bool random_access = false;
    if (!embedded) {
        static const unsigned char kId[8] = {0x97, 0x4a, 0x42, 0x32, 0x0d, 0x0a, 0x1a, 0x0a};
        if (size < 9 || std::memcmp(data, kId, 8) != 0) return std::nullopt;
        const unsigned flags = data[8];
        random_access = (flags & 1) == 0;
        at = 9 + ((flags & 2) ? 0 : 4);
        if (at > size) return std::nullopt;
    }
    if (!random_access) {
        // Each header followed by its data.
        for (Header h; at < size && read_header(data, size, at, h);) {
            const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(h.length, size - at));
            tally.segment(h.type, data + at, len);
            if (h.length == 0xffffffffu || h.length > size - at || h.type == kEndOfFile) break;
            at += static_cast<std::size_t>(h.length);
        }
        return tally.largest;
    }
    // Every header first (up to the end of file segment), then the data of each in turn.
    std::vector<Header> headers;
    for (Header h; at < size && read_header(data, size, at, h);) {
        headers.push_back(h);
        if (h.type == kEndOfFile || h.length == 0xffffffffu) break;
    }
    for (const Header& h : headers) {
        if (at >= size) break;
        const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(h.length, size - at));
        tally.segment(h.type, data + at, len);
        if (h.length > size - at) break;
        at += static_cast<std::size_t>(h.length);
    }
    return tally.largest;
}

namespace {

// Whether the JBIG2 data fit within the pixel limit of the load `ctx` belongs to; where they
// do not, the limit is noted in the load's context with the page and the size.
bool within_pixel_limit(fz_context* ctx, const unsigned char* data, std::size_t size, bool embedded) noexcept {
    const std::optional<BitmapSize> largest = largest_jbig2_bitmap(data, size, embedded);
    const long long limit = options_of(ctx).limits.max_pixels;
    if (!largest || largest->pixels() <= static_cast<double>(limit)) return true;
    if (auto* owner = static_cast<Context*>(fz_user_context(ctx))) {
        try {
            const std::string where = owner->page() >= 0 ? " on page " + std::to_string(owner->page() + 1) : "";
            owner->note_limit("a JBIG2 picture" + where + " decodes to " + std::to_string(largest->w) + " x " +
                                  std::to_string(largest->h) + " pixels",
                              "max_pixels", limit);
        } catch (...) {
            // the refusal stands; only its text is MuPDF's
        }
    }
    return false;
}

}  // namespace

}  // namespace qavo_vodoziv::loader::pdf::detail

#ifdef QAVO_WRAP_JBIG2

// The decoder reads all of its data before it decodes any of it: the data are read here first
// (the same bytes), their sizes checked, and the decoder opened on them. Plain C between
// MuPDF's calls, which may unwind through this frame.
extern "C" fz_stream* __wrap_fz_open_jbig2d(fz_context* ctx, fz_stream* chain, fz_jbig2_globals* globals, int embedded) {
    fz_buffer* held = fz_read_all(ctx, chain, 0);
    unsigned char* data = nullptr;
    const size_t size = fz_buffer_storage(ctx, held, &data);
    if (!qavo_vodoziv::loader::pdf::detail::within_pixel_limit(ctx, data, size, embedded != 0)) {
        fz_drop_buffer(ctx, held);
        // An abort, which the interpreter passes on instead of drawing the rest of the page.
        fz_throw(ctx, FZ_ERROR_ABORT, "JBIG2 picture larger than the pixel limit");
    }
    fz_stream* volatile source = nullptr;
    fz_stream* volatile out = nullptr;
    fz_try(ctx) {
        source = fz_open_buffer(ctx, held);
        out = __real_fz_open_jbig2d(ctx, source, globals, embedded);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, source);
        fz_drop_buffer(ctx, held);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return out;
}

#endif  // QAVO_WRAP_JBIG2
