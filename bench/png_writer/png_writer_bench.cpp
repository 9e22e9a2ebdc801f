// The PNG writer on pictures of the kinds PDFs hold (a page of coloured text, a photograph, a
// gray scan with shades), on the process's threads and on one: samples a second, and the PNG's
// size against the samples ("ratio").
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "qavo_vodoziv/utils/png_writer.hpp"

namespace {

using qavo_vodoziv::utils::encode_png_rows;
using qavo_vodoziv::utils::PngWriter;

enum Picture { kTextPage, kPhoto, kGrayScan };

struct Samples {
    int w, h, n;
    std::vector<unsigned char> px;
};

Samples picture(Picture kind) {
    std::mt19937 rng(19);
    Samples s = kind == kTextPage ? Samples{1700, 2200, 3, {}} : kind == kPhoto ? Samples{1600, 1200, 3, {}}
                                                                                : Samples{2480, 3508, 1, {}};
    s.px.resize(static_cast<size_t>(s.w) * s.h * s.n);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x)
            for (int k = 0; k < s.n; ++k) {
                unsigned char& v = s.px[(static_cast<size_t>(y) * s.w + x) * s.n + k];
                switch (kind) {
                    case kTextPage: {  // lines of strokes with shaded edges on white
                        const bool stroke = (y % 30) >= 8 && (y % 30) < 24 && x > 120 && x < s.w - 120 &&
                                            (x * 7 + (y % 30) * 3 + (x / 37) * 5) % 13 < 4;
                        v = stroke ? static_cast<unsigned char>(20 + 50 * k + (x % 7) * 12) : 255;
                        break;
                    }
                    case kPhoto:  // smooth shades with sensor noise
                        v = static_cast<unsigned char>((x * (k + 2) + y * 3) / 9 + (x * y / 97) % 23 + rng() % 7);
                        break;
                    case kGrayScan:  // paper with specks, gray text
                        v = ((y % 40) >= 10 && (y % 40) < 30 && (x * 5 + y) % 17 < 5)
                                ? static_cast<unsigned char>(40 + rng() % 60)
                                : static_cast<unsigned char>(235 + rng() % 12);
                        break;
                }
            }
    return s;
}

void BM_PngWriter(benchmark::State& state) {
    const Samples s = picture(static_cast<Picture>(state.range(0)));
    const PngWriter writer = state.range(1) ? PngWriter::FastestOneThread : PngWriter::Fastest;
    std::vector<const unsigned char*> rows;
    for (int y = 0; y < s.h; ++y) rows.push_back(s.px.data() + static_cast<size_t>(y) * s.w * s.n);
    size_t size = 0;
    for (auto _ : state) {
        const std::string png = encode_png_rows(rows, s.w, s.n, false, writer);
        size = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(s.px.size() * state.iterations()));
    state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(s.px.size());
}
// Arguments: the picture (text page, photo, gray scan), then 1 for the calling thread alone.
BENCHMARK(BM_PngWriter)
    ->ArgsProduct({{kTextPage, kPhoto, kGrayScan}, {0, 1}})
    ->ArgNames({"picture", "one_thread"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
