// Pictures read back to the very samples they were written from, whichever way their image data
// are written (scans as runs, ISA-L or zlib in steps, in stripes on several threads or one, or
// libpng).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace qavo_vodoziv::utils
