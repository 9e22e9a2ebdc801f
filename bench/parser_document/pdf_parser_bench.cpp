// PDFParser on generated element lists of long documents (text blocks of a PDF text loader).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "qavo_vodoziv/parser/document/pdf_parser.hpp"

namespace {

using qavo::support::Kwargs;
using qavo::support::Value;

/// A document of `pages` pages: running header and page number, a heading, about 30 body
/// blocks in two columns with jittered positions, a table, an image and small print near the foot.
Value make_document(int pages) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> jitter(0, 6), words(20, 90);
    const std::string word = "lorem ";
    Value elements = Value::array();
    auto add = [&](std::string text, const char* structure, const char* family, double size, int left, int bottom,
                   int top, int page) {
        Value meta = {{"source", "long.pdf"},       {"source_type", "pdf"},   {"loaded_datetime", "2024-01-01 00:00:00"},
                      {"font_size", size},          {"font_family", family}, {"font_color", "#000000"},
                      {"links", Value::array()},    {"coordinates", {left, left + 240, bottom, top}},
                      {"layout_width", 595},        {"layout_height", 842},   {"page_number", page}};
        elements.push_back({{"text", std::move(text)}, {"structure", structure}, {"metadata", std::move(meta)}});
    };
    for (int p = 1; p <= pages; ++p) {
        add("Running title of the report", "uncategorized", "Helvetica", 9, 72, 58, 46, p);
        if (p % 5 == 1) add("Chapter " + std::to_string(p / 5 + 1), "uncategorized", "Helvetica-Bold", 16, 72, 110, 90, p);
        for (int b = 0; b < 30; ++b) {
            int column = b % 2, y = 120 + (b / 2) * 38 + jitter(rng);
            std::string text;
            for (int w = words(rng); w > 0; --w) text += word;
            add(std::move(text), "uncategorized", "Times-Roman", 10, column ? 310 : 72, y + 30, y, p);
        }
        if (p % 3 == 0) add("| a | b |", "table", "Times-Roman", 10, 72, 700, 660, p);
        add("1 A note in small print at the foot of the page.", "uncategorized", "Times-Roman", 8, 72, 750, 740, p);
        add(std::to_string(p), "uncategorized", "Helvetica", 9, 290, 812, 802, p);
    }
    return elements;
}

void BM_PDFParser(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const Value document = make_document(pages);
    Kwargs kwargs;
    kwargs.set("header_footer_tolerance", state.range(1));
    qavo_vodoziv::parser::document::PDFParser parser;
    for (auto _ : state) {
        // Only the call is timed: the caller's copy of the list and freeing the answer are not.
        state.PauseTiming();
        Value copy = document;
        state.ResumeTiming();
        Value parsed = parser.parse(std::move(copy), kwargs);
        benchmark::DoNotOptimize(parsed);
        state.PauseTiming();
        parsed = Value();
        state.ResumeTiming();
    }
    state.counters["elements"] = static_cast<double>(document.size());
    state.counters["elements/s"] = benchmark::Counter(static_cast<double>(document.size()) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
}

// Copying the input list, for scale: the parser itself moves the maps it is given.
void BM_CopyInput(benchmark::State& state) {
    const Value document = make_document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Value copy = document;
        benchmark::DoNotOptimize(copy);
    }
}

}  // namespace

BENCHMARK(BM_PDFParser)->Args({300, 0})->Args({300, 2})->Args({1000, 2})->Args({3000, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyInput)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
