// Throughput of structured-element chunking on a large generated document and of the table
// chunker on a 100,000-cell table.
#include <benchmark/benchmark.h>

#include <random>

#include "qavo_vodoziv/chunker/structured_element/structured_element_chunker.hpp"
#include "qavo_vodoziv/chunker/table/table_chunker.hpp"

namespace se = qavo_vodoziv::chunker::structured_element;
namespace tc = qavo_vodoziv::chunker::table;
using qavo::support::Value;

namespace {

// Every element gets this same metadata, so elements differ only in text and structure.
Value metadata(const char* source_type) {
    return {{"source", "big.pdf"}, {"source_type", source_type}, {"loaded_datetime", "2026-01-01"},
            {"page_number", 1}, {"coordinates", {0, 1, 2, 3}}};
}

/// Titles, headings and paragraphs of sentences, with repeated phrases, totalling `bytes`.
Value large_document(size_t bytes, size_t* text_bytes) {
    // Fourteen words, which is why the index below is taken `% 14`; "é" and "résumé" put
    // multi-byte UTF-8 into the text, so byte counts run above character counts.
    static const char* words[] = {"table",  "report", "annual", "growth", "market", "value", "the",
                                  "of",     "and",    "in",     "data",   "system", "é",     "résumé"};
    // A fixed seed makes every run build the same document, so results compare across runs.
    std::mt19937 rng(7);
    Value elements = Value::array();
    size_t total = 0;
    int section = 0;
    // The loop checks `total` only between sections, so the text overshoots `bytes` by up to one
    // heading and six paragraphs; `total` counts text bytes only, never metadata.
    while (total < bytes) {
        // Section 0, 20, 40… are titles, other multiples of 4 are "heading 1", the rest "heading
        // 2": 4 gives "heading 1", 5 gives "heading 2".
        std::string structure = section % 20 == 0 ? "title" : (section % 4 == 0 ? "heading 1" : "heading 2");
        std::string heading = "Section " + std::to_string(section++);
        total += heading.size();
        elements.push_back({{"text", heading}, {"structure", structure}, {"metadata", metadata("pdf")}});
        for (int p = 0; p < 6; ++p) {
            std::string text;
            // Each paragraph has 2 to 9 sentences of 5 to 19 words, and about one word gap in nine
            // inside a sentence becomes ", ".
            size_t sentences = 2 + rng() % 8;
            for (size_t s = 0; s < sentences; ++s) {
                size_t n = 5 + rng() % 15;
                for (size_t w = 0; w < n; ++w) {
                    text += words[rng() % 14];
                    text += w + 1 < n ? (rng() % 9 == 0 ? ", " : " ") : ". ";
                }
            }
            // Every sentence ends in ". ", so this drops the final space; the text is never empty
            // here because there are at least two sentences.
            text.pop_back();
            total += text.size();
            elements.push_back({{"text", text}, {"structure", "paragraph"}, {"metadata", metadata("pdf")}});
        }
    }
    *text_bytes = total;
    return elements;
}

void BM_StructuredElementChunk(benchmark::State& state) {
    size_t text_bytes = 0;
    // The argument is in MiB: Arg(5) asks for 5 << 20 = 5,242,880 text bytes.
    Value document = large_document(static_cast<size_t>(state.range(0)) << 20, &text_bytes);
    se::StructuredElementChunker chunker;
    size_t chunks = 0;
    for (auto _ : state) {
        // Copying the document in and freeing the result afterwards both run with timing paused,
        // so only `chunk` is measured.
        state.PauseTiming();
        Value input = document;  // the caller's list is handed over, as the binding does
        state.ResumeTiming();
        Value out = chunker.chunk(std::move(input));
        chunks = out.size();
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        out = Value();
        state.ResumeTiming();
    }
    // Throughput counts only the text bytes summed by large_document, not metadata.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(BM_StructuredElementChunk)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_TextSplitter(benchmark::State& state) {
    size_t text_bytes = 0;
    // The same 5 MiB document as the Arg(5) run above, so the two throughputs can be set side by
    // side.
    Value document = large_document(5u << 20, &text_bytes);
    auto elements = qavo_vodoziv::model::Element::from_list_dict(document);
    // The splitter gets the one combined string the chunker builds from the elements, so this
    // times splitting alone, without element conversion or chunk building.
    std::string text = se::StructuredElementChunker::_combine_elements_text_with_marking(elements).text;
    auto splitter = se::default_text_splitter();
    for (auto _ : state) benchmark::DoNotOptimize(splitter->split_spans(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextSplitter)->Unit(benchmark::kMillisecond);

void BM_TableChunker(benchmark::State& state) {
    // 0, 1, 2 and 3 pick Markdown, CSV, HTML and YAML, one run each from DenseRange(0, 3).
    const std::string format = state.range(0) == 0 ? tc::MARKDOWN : state.range(0) == 1 ? tc::CSV
                               : state.range(0) == 2 ? tc::HTML : tc::YAML;
    Value grid = Value::array();
    // 10,000 rows of 10 cells give the 100,000 items reported below; row 0 holds "col 0" to "col
    // 9", other cells are "v" plus r*c, so r = 3, c = 4 gives "v12" and column 0 is always "v0".
    for (int r = 0; r < 10000; ++r) {
        Value row = Value::array();
        for (int c = 0; c < 10; ++c) row.push_back(r == 0 ? "col " + std::to_string(c) : "v" + std::to_string(r * c));
        grid.push_back(std::move(row));
    }
    Value meta = metadata("pdf");
    // The whole grid goes in the metadata under raw_table; the element's own text is just "t".
    meta["raw_table"] = grid;
    Value input = Value::array({{{"text", "t"}, {"structure", "table"}, {"metadata", meta}}});
    tc::TableChunker chunker(4000, 0, format);
    size_t pieces = 0;
    for (auto _ : state) {
        Value out = chunker.chunk(input);
        pieces = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 100000));
    state.counters["pieces"] = static_cast<double>(pieces);
    // The format name labels each row of the results.
    state.SetLabel(format);
}
BENCHMARK(BM_TableChunker)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
