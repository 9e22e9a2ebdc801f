// Anonymisation throughput with the deterministic pattern analyzer (bytes per second over a
// regulation text with PII mixed in), and derived-element chain insertion on chains of 1,000
// to 100,000 chunks (one derived element per chunk): per-chunk time must stay flat.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/qavo_privacy/text_anonymizer.hpp"
#include "qavo_vodoziv/data_generator/llm_derived_element_data_generator/llm_derived_element_data_generator.hpp"
#include "support/system/fs.hpp"

namespace pv = qavo::platform::qavo_privacy;
namespace dg = qavo_vodoziv::data_generator;
using qavo::support::Value;
using qavo_vodoziv::model::Element;

namespace {

// Every 400-byte slice of the corpus file is followed by the same line holding a name, email,
// phone number and NIK, so the share of PII in the text does not depend on the file's length.
std::string corpus_text() {
    std::string text = qavo::support::fs::read_file(std::string(QAVO_SOURCE_DIR) +
                                                    "/../shared/corpus/regulation_ref/UU_11_2008_ITE.clean.md");
    std::string out;
    size_t n = 0;
    for (size_t pos = 0; pos < text.size(); pos += 400, ++n) {
        out.append(text, pos, 400);
        out += " Budi Santoso (budi.santoso@contoh.go.id, 0812-9876-5432, NIK 3174019876543210) ";
    }
    return out;
}

void BM_AnonymizeText(benchmark::State& state) {
    const std::string text = corpus_text();
    // Only "Budi Santoso" occurs in the text; the analyzer is built once and shared by every
    // iteration.
    auto analyzer = std::make_shared<pv::PatternTextAnalyzer>(std::vector<std::string>{"Budi Santoso", "Siti Rahayu"});
    for (auto _ : state) {
        // The anonymizer is built inside the loop, so its construction is timed along with each
        // call.
        pv::TextAnonymizer anonymizer(analyzer);
        benchmark::DoNotOptimize(anonymizer.anonymize(text, "id"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AnonymizeText)->Unit(benchmark::kMillisecond);

// Builds n records chained by id: chunk_id "f-1" to "f-n", previous_chunk and next_chunk naming
// the neighbours and null at the ends, order equal to i. For n = 3, "f-1" has no previous and next
// "f-2"; "f-3" has previous "f-2" and no next.
std::vector<Element> chain(size_t n) {
    std::vector<Element> out;
    out.reserve(n);
    for (size_t i = 1; i <= n; ++i) {
        Value meta = {{"source", "doc.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01 00:00:00"},
                      {"file_id", "f"}, {"chunk_id", "f-" + std::to_string(i)},
                      {"previous_chunk", i > 1 ? Value("f-" + std::to_string(i - 1)) : Value()},
                      {"next_chunk", i < n ? Value("f-" + std::to_string(i + 1)) : Value()},
                      {"order", double(i)}};
        out.push_back(Element::from_dict(Value{{"text", "chunk"}, {"structure", "paragraph"}, {"metadata", meta}}));
    }
    return out;
}

void BM_InsertDerivedElements(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    dg::LLMDerivedElementDataGenerator gen;
    auto records = chain(n);
    // Targets are picked once before timing, so each iteration times only building and inserting
    // derived elements.
    auto targets = gen._select_target_elements(records, std::nullopt, "summary");
    // One text per target, each "derived", so every target gets a derived element.
    std::vector<std::optional<std::string>> texts(targets.size(), std::string("derived"));
    for (auto _ : state) {
        auto derived = gen._build_derived_elements(targets, texts, records, "summary");
        benchmark::DoNotOptimize(gen._insert_derived_elements(records, derived));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    // With Complexity() the library fits how time grows over n = 1,000, 10,000 and 100,000
    // (RangeMultiplier 10).
    state.SetComplexityN(static_cast<int64_t>(n));
}
BENCHMARK(BM_InsertDerivedElements)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
