// Writing and reading an element file of 100,000 elements with the Python-compatible JSON
// helpers. run_json_bench.sh runs CPython's json module on the same file beside it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"

namespace pyjson = qavo::support::pyjson;
namespace fs = qavo::support::fs;
using qavo::support::Value;

namespace {

constexpr int kElements = 100000;

// Elements as loaders write them: mixed ASCII and non-ASCII text, metadata with coordinates.
Value make_elements() {
    static const char* kTexts[] = {
        "Quarterly revenue grew by 12.5% compared with the previous year.",
        "Die Überprüfung der Maßnahmen ergab keine Beanstandungen.",
        "日本語のテキストと English words mixed in one paragraph.",
        "Résumé: naïve café owners prefer crème brûlée — “quoted” text.",
        "Таблица 3. Показатели за отчётный период",
        "Emoji and symbols 😀 ✓ ∑ ≤ ≥ in a line of text",
    };
    static const char* kStructures[] = {"title", "paragraph", "table", "list_item", "header", "footer"};
    Value list = Value::array();
    for (int i = 0; i < kElements; ++i) {
        // x takes 50 values in steps of 10.25 and y takes 70 values in steps of 12.5 plus 0.125,
        // so most coordinates carry fractions (i = 51 gives x = 10.25, y = 637.625). The four
        // points are the corners of a box 300.5 wide and 11.75 high.
        double x = (i % 50) * 10.25, y = (i % 70) * 12.5 + 0.125;
        Value coordinates = Value::array({Value::array({x, y}), Value::array({x + 300.5, y}),
                                          Value::array({x + 300.5, y + 11.75}), Value::array({x, y + 11.75})});
        // Forty elements fall on each page (element 85 is on page 3). Every seventh element is a
        // continuation. Every fifth has a null parent; the rest name "id-" plus i / 5, so elements
        // 1 to 4 share "id-0".
        Value metadata = {{"source", "/data/reports/annual-report-2024.pdf"},
                          {"file_directory", "/data/reports"},
                          {"filename", "annual-report-2024.pdf"},
                          {"loaded_datetime", "2024-05-01T10:20:30.123456"},
                          {"page_number", i / 40 + 1},
                          {"coordinates", {{"points", coordinates}, {"system", "PixelSpace"}, {"layout_width", 612.0},
                                           {"layout_height", 792.0}}},
                          {"languages", Value::array({"eng", "deu"})},
                          {"is_continuation", i % 7 == 0},
                          {"parent_id", i % 5 == 0 ? Value(nullptr) : Value("id-" + std::to_string(i / 5))}};
        // Text and structure both cycle on i % 6, so each text always pairs with the same
        // structure. The " #i" suffix keeps every text distinct.
        list.push_back({{"text", std::string(kTexts[i % 6]) + " #" + std::to_string(i)},
                        {"structure", kStructures[i % 6]},
                        {"metadata", std::move(metadata)}});
    }
    return list;
}

// The elements are built once, on the first call, which every benchmark makes before its timed
// loop, so building them is never timed.
const Value& elements() {
    static const Value v = make_elements();
    return v;
}

std::string out_dir() {
    const char* d = std::getenv("QAVO_BENCH_DIR");
    // The folder is fixed on the first call, and later calls return it unchanged. An unset or
    // empty QAVO_BENCH_DIR falls back to a new temporary folder.
    static std::string dir = d && *d ? std::string(d) : fs::make_temp_dir("qavo-bench");
    return dir;
}

std::string file_path() { return fs::join(out_dir(), "elements.json"); }

void BM_DumpsIndent4(benchmark::State& state) {
    const Value& v = elements();
    size_t bytes = 0;
    // The output is the same on every pass, so the last size times the iterations gives the bytes
    // written.
    for (auto _ : state) {
        std::string s = pyjson::dumps_indent4(v);
        bytes = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["elements"] = kElements;
}
BENCHMARK(BM_DumpsIndent4)->Unit(benchmark::kMillisecond);

void BM_WriteFile(benchmark::State& state) {
    const Value& v = elements();
    // The text is serialised in full before each atomic write. BM_DumpFile below writes the same
    // indent-4 text through dump_file instead, for comparison.
    for (auto _ : state) fs::atomic_write(file_path(), pyjson::dumps_indent4(v));
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);

void BM_DumpFile(benchmark::State& state) {
    const Value& v = elements();
    pyjson::DumpOptions o;
    o.indent = 4;
    for (auto _ : state) pyjson::dump_file(file_path(), v, o);
}
BENCHMARK(BM_DumpFile)->Unit(benchmark::kMillisecond);

void BM_Loads(benchmark::State& state) {
    // The text is made before the loop, so only parsing is timed.
    std::string text = pyjson::dumps_indent4(elements());
    for (auto _ : state) {
        Value v = pyjson::loads(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_Loads)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State& state) {
    // The file is written once before the loop, so it exists even when this benchmark runs alone,
    // and each pass only reads and parses it.
    fs::atomic_write(file_path(), pyjson::dumps_indent4(elements()));
    for (auto _ : state) {
        Value v = pyjson::load_file(file_path());
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

// Writing without indentation, for comparison with BM_DumpsIndent4; it sets no byte count.
void BM_DumpsCompact(benchmark::State& state) {
    const Value& v = elements();
    for (auto _ : state) {
        std::string s = pyjson::dumps(v);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_DumpsCompact)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
