// Pictures are encoded to the same PNG bytes whether libpng writes them or their image data
// are written directly, so the loaders' picture bytes stay as they were.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qavo_vodoziv/utils/png_writer.hpp"

namespace qavo_vodoziv::utils {
namespace {

enum class Content { Scan, Smooth, Noise };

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
                }
            }
    return px;
}

TEST(PngEncoding, DirectImageDataMatchLibpngByteForByte) {
    const std::vector<PngCase> cases = {
        {1, 1, 1, false, Content::Smooth},    {40, 30, 3, false, Content::Smooth},
        {128, 128, 1, false, Content::Scan},  {129, 127, 1, false, Content::Scan},
        {2480, 700, 1, false, Content::Scan}, {600, 400, 1, false, Content::Smooth},
        {601, 433, 3, false, Content::Smooth}, {300, 200, 3, false, Content::Noise},
        {257, 91, 4, true, Content::Smooth},  {333, 97, 2, true, Content::Noise},
        {1, 20000, 3, false, Content::Smooth}, {1, 9000, 2, true, Content::Noise},
        {20000, 1, 1, false, Content::Noise}, {1, 30000, 1, false, Content::Scan},
    };
    std::mt19937 rng(11);
    for (const PngCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.n));
        const std::vector<unsigned char> px = samples(c, rng);
        std::vector<const unsigned char*> rows;
        for (int y = 0; y < c.h; ++y) rows.push_back(px.data() + static_cast<size_t>(y) * c.w * c.n);
        const std::string direct = encode_png_rows(rows, c.w, c.n, c.alpha);
        const std::string libpng = encode_png_rows(rows, c.w, c.n, c.alpha, /*through_libpng=*/true);
        EXPECT_EQ(direct.size(), libpng.size());
        EXPECT_TRUE(direct == libpng);
    }
}

}  // namespace
}  // namespace qavo_vodoziv::utils
