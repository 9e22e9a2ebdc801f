// Pictures read back to the very samples they were written from, whichever way their image data
// are written (scans as runs, ISA-L or zlib in steps, in stripes on several threads or one, or
// libpng).
#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qavo_vodoziv/utils/detail/png_stripes.hpp"
#include "qavo_vodoziv/utils/png_writer.hpp"

namespace qavo_vodoziv::utils {
namespace {

enum class Content { Scan, Smooth, Noise, Mixed };

struct PngCase {
    int w, h, n;
    bool alpha;
    Content content;
};

std::vector<unsigned char> samples(const PngCase& c, std::mt19937& rng) {
    std::vector<unsigned char> px(static_cast<size_t>(c.w) * c.h * c.n);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            for (int k = 0; k < c.n; ++k) {
                unsigned char& v = px[(static_cast<size_t>(y) * c.w + x) * c.n + k];
                switch (c.content) {
                    case Content::Scan: v = ((x / 3 + y / 5) % 7 == 0 || rng() % 50 == 0) ? 0 : 255; break;
                    case Content::Smooth: v = static_cast<unsigned char>((x * (k + 1) + y * 2) / 3); break;
                    case Content::Noise: v = static_cast<unsigned char>(rng()); break;
                    // black and white rows between shaded ones
                    case Content::Mixed:
                        v = (y / 7) % 2 ? static_cast<unsigned char>(x + y + k) : ((x / 5 + y) % 3 ? 255 : 0);
                        break;
                }
            }
    return px;
}

// The samples libpng reads back from PNG bytes, as the file stores them (8 bits, the colour
// type's samples per pixel), with the width, height and samples per pixel.
struct Decoded {
    int w = 0, h = 0, n = 0;
    std::vector<unsigned char> samples;
};

Decoded read_back(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    Decoded out{static_cast<int>(image.width), static_cast<int>(image.height),
                static_cast<int>(PNG_IMAGE_PIXEL_CHANNELS(image.format)), {}};
    out.samples.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.samples.data(), 0, nullptr)) << image.message;
    return out;
}

TEST(PngEncoding, EveryWayOfWritingReadsBackToTheSamePixels) {
    // Small images (libpng's road without libdeflate), large ones written at once, one pixel
    // wide and one row high, scans mixed with shaded rows, with and without alpha.
    const std::vector<PngCase> cases = {
        {1, 1, 1, false, Content::Smooth},    {40, 30, 3, false, Content::Smooth},
        {128, 128, 1, false, Content::Scan},  {129, 127, 1, false, Content::Scan},
        {2480, 700, 1, false, Content::Scan}, {600, 400, 1, false, Content::Smooth},
        {601, 433, 3, false, Content::Smooth}, {300, 200, 3, false, Content::Noise},
        {257, 91, 4, true, Content::Smooth},  {333, 97, 2, true, Content::Noise},
        {1, 20000, 3, false, Content::Smooth}, {1, 9000, 2, true, Content::Noise},
        {20000, 1, 1, false, Content::Noise}, {1, 30000, 1, false, Content::Scan},
        {700, 300, 1, false, Content::Mixed}, {350, 200, 3, false, Content::Mixed},
        // Several stripes of rows, scans and others.
        {3000, 1500, 1, false, Content::Scan}, {1100, 700, 3, false, Content::Noise},
        {900, 800, 4, true, Content::Smooth},
    };
    std::mt19937 rng(11);
    for (const PngCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.n));
        const std::vector<unsigned char> px = samples(c, rng);
        std::vector<const unsigned char*> rows;
        for (int y = 0; y < c.h; ++y) rows.push_back(px.data() + static_cast<size_t>(y) * c.w * c.n);
        for (const PngWriter writer :
             {PngWriter::Fastest, PngWriter::FastestOneThread, PngWriter::ZlibSteps, PngWriter::Libpng}) {
            const Decoded back = read_back(encode_png_rows(rows, c.w, c.n, c.alpha, writer));
            EXPECT_EQ(back.w, c.w);
            EXPECT_EQ(back.h, c.h);
            EXPECT_EQ(back.n, c.n);
            EXPECT_TRUE(back.samples == px) << "writer " << static_cast<int>(writer);
        }
        // Stripes deflated on the pool's threads make the same bytes as on one thread.
        EXPECT_EQ(encode_png_rows(rows, c.w, c.n, c.alpha, PngWriter::Fastest),
                  encode_png_rows(rows, c.w, c.n, c.alpha, PngWriter::FastestOneThread));
    }
}

TEST(PngEncoding, RowsGivenAsRunsReadBackToTheirSamples) {
    // Scans one row high, one pixel wide, in several stripes (on the process's threads), with
    // runs of most of a row as wide as the reader takes, and rows of other shades.
    struct RunCase {
        int w, h;
        int shades;  // values the runs take: 2 (black and white) or more
        int longest;
    };
    const RunCase cases[] = {{1, 1, 2, 1}, {1, 5000, 2, 1}, {17, 3, 3, 5}, {2480, 3500, 2, 300},
                             {1000000, 2, 2, 900000}, {999, 777, 5, 40}};
    std::mt19937 rng(5);
    for (const RunCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<SampleRuns> rows(static_cast<size_t>(c.h));
        std::vector<unsigned char> px;
        px.reserve(static_cast<size_t>(c.w) * c.h);
        const unsigned char shades[] = {0, 255, 1, 128, 254};
        for (SampleRuns& row : rows) {
            if (&row != &rows.front() && rng() % 4 == 0) {  // a row like the one above
                row = *(&row - 1);
                px.insert(px.end(), px.end() - c.w, px.end());
                continue;
            }
            for (int left = c.w; left > 0;) {
                const int len = std::min(left, 1 + static_cast<int>(rng() % static_cast<unsigned>(c.longest)));
                const unsigned char v = shades[rng() % static_cast<unsigned>(c.shades)];
                row.emplace_back(v, static_cast<std::uint32_t>(len));
                px.insert(px.end(), static_cast<size_t>(len), v);
                left -= len;
            }
        }
        const Decoded back = read_back(encode_png_gray_runs(c.w, c.h, [&](int y, SampleRuns& out) {
            out.insert(out.end(), rows[static_cast<size_t>(y)].begin(), rows[static_cast<size_t>(y)].end());
        }));
        EXPECT_EQ(back.w, c.w);
        EXPECT_EQ(back.h, c.h);
        EXPECT_EQ(back.n, 1);
        EXPECT_TRUE(back.samples == px);
    }
}

// Filtered rows as the writer deflates them: a page of coloured text (strokes with shaded edges
// on white) or a shaded picture with some noise, `w` pixels of three samples, each row under
// the sub filter.
std::vector<unsigned char> filtered_rows(bool text, int w, int h, std::mt19937& rng) {
    std::vector<unsigned char> out;
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) {
                const bool stroke = (y % 24) >= 6 && (y % 24) < 18 && x > 40 && x < w - 40 && (x * 7 + (y % 24) * 3) % 11 < 3;
                row[static_cast<size_t>(x) * 3 + k] =
                    text ? (stroke ? static_cast<unsigned char>(30 + 40 * k + (x % 5) * 10) : 255)
                         : static_cast<unsigned char>((x * (k + 2) + y * 3) / 4 + rng() % 6);
            }
        out.push_back(1);  // sub
        for (size_t i = 0; i < row.size(); ++i)
            out.push_back(static_cast<unsigned char>(row[i] - (i < 3 ? 0 : row[i - 3])));
    }
    return out;
}

// The bytes a raw deflate stream (a stripe, perhaps not the last) inflates to.
std::vector<unsigned char> inflated(const std::string& deflated, size_t most) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<unsigned char> out(most + 1);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_SYNC_FLUSH);
    EXPECT_TRUE(r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR) << r;
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

// A stripe deflater on the heap.
struct HeapDeflater {
    static constexpr std::align_val_t kAlign{detail::kStripeDeflaterAlignment};
    void* room = ::operator new(detail::stripe_deflater_bytes(), kAlign);
    detail::StripeDeflater* deflater = detail::make_stripe_deflater(room);
    HeapDeflater() = default;
    HeapDeflater(const HeapDeflater&) = delete;
    HeapDeflater& operator=(const HeapDeflater&) = delete;
    ~HeapDeflater() {
        detail::end_stripe_deflater(deflater);
        ::operator delete(room, kAlign);
    }
};

TEST(PngStripes, BytesDoNotDependOnWhereTheDeflaterOrTheRowsLie) {
    // A deflater made at each of 8192 addresses 64 KiB apart (where a thread's deflater lies
    // differs from thread to thread and from process to process) deflates the same stripes in
    // turn, read from buffers at every offset from a 64-byte boundary with other bytes after
    // their end: each stripe gives the bytes of a deflater made anywhere else, whatever the
    // deflater deflated before.
    using namespace detail;
    std::mt19937 rng(3);
    const std::vector<std::vector<unsigned char>> stripes = {
        filtered_rows(true, 900, 6, rng), filtered_rows(false, 900, 6, rng), filtered_rows(false, 500, 12, rng)};
    std::vector<std::string> want(stripes.size());
    {
        const HeapDeflater d;
        for (size_t i = 0; i < stripes.size(); ++i)
            if (!deflate_stripe(*d.deflater, stripes[i].data(), stripes[i].size(), i + 1 == stripes.size(), want[i]))
                GTEST_SKIP() << "the build deflates no stripes";
    }
    for (size_t i = 0; i < stripes.size(); ++i) EXPECT_TRUE(inflated(want[i], stripes[i].size()) == stripes[i]);

    // The places are shared out among threads deflating at once, each place a stripe apart
    // from the next thread's.
    constexpr size_t kStep = size_t{1} << 16;
    constexpr size_t kPlaces = 8192;
    constexpr size_t kThreads = 4;
    const size_t span = (kPlaces + 2 * kThreads + 1) * kStep + stripe_deflater_bytes();
    void* map = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(map) + kStep - 1) & ~(kStep - 1);
    size_t longest = 0;
    for (const std::vector<unsigned char>& stripe : stripes) longest = std::max(longest, stripe.size());
    std::vector<std::vector<std::string>> differ(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<unsigned char> buffer(longest + 192);
            unsigned char* aligned = reinterpret_cast<unsigned char*>(
                (reinterpret_cast<std::uintptr_t>(buffer.data()) + 63) & ~std::uintptr_t{63});
            for (size_t k = t * kPlaces / kThreads; k < (t + 1) * kPlaces / kThreads; ++k) {
                // Some places 64 or 128 bytes past the boundary.
                auto* place = reinterpret_cast<unsigned char*>(first + (k + 2 * t) * kStep + (k % 3) * 64);
                StripeDeflater* d = make_stripe_deflater(place);
                for (size_t j = 0; j < stripes.size(); ++j) {
                    const size_t i = (j + k) % stripes.size();  // in another order at each place
                    unsigned char* in = aligned + k % 64;
                    std::memcpy(in, stripes[i].data(), stripes[i].size());
                    std::memset(in + stripes[i].size(), static_cast<int>(k), 64);
                    std::string got;
                    if (!deflate_stripe(*d, in, stripes[i].size(), i + 1 == stripes.size(), got) || got != want[i])
                        differ[t].push_back("stripe " + std::to_string(i) + " at place " + std::to_string(k) +
                                            " (rows at offset " + std::to_string(k % 64) + ")");
                }
                end_stripe_deflater(d);
                madvise(place, stripe_deflater_bytes(), MADV_DONTNEED);
            }
        });
    for (std::thread& t : threads) t.join();
    munmap(map, span);
    for (const std::vector<std::string>& places : differ)
        for (const std::string& place : places) ADD_FAILURE() << place << " deflates to other bytes";
}

}  // namespace
}  // namespace qavo_vodoziv::utils
