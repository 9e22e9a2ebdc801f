// Element list conversions on 100,000 elements: maps to records, records to maps, and the
// JSON element file written and read back.
#include <benchmark/benchmark.h>

#include "qavo_vodoziv/model/element.hpp"
#include "support/json/pyjson.hpp"

namespace {

using qavo_vodoziv::model::Element;
using qavo_vodoziv::model::Value;

/// Element maps with mixed ASCII and non-ASCII text and PDF layout metadata.
Value make_elements(int n) {
    // Coordinates vary with i: i = 12 gives {72, 542, 688, 90.5}. With 40 elements a page, 100,000
    // elements span pages 1 to 2500.
    Value list = Value::array();
    for (int i = 0; i < n; ++i) {
        Value meta = {{"source", "report.pdf"},
                      {"source_type", "pdf"},
                      {"loaded_datetime", "2024-05-01 10:00:00"},
                      {"font_size", 11},
                      {"font_family", "Helvetica"},
                      {"coordinates", {72, 540 + i % 10, 700 - i % 50, 90.5}},
                      {"layout_width", 612},
                      {"layout_height", 792},
                      {"page_number", 1 + i / 40}};
        // One element in three is plain ASCII, the rest mix accented Latin, CJK and symbols; every
        // seventh is a title.
        std::string text = (i % 3 == 0) ? "Paragraph " + std::to_string(i) + " with plain ASCII text."
                                         : "Übersicht Nr. " + std::to_string(i) + " — café, naïve, 東京 ✓";
        list.push_back({{"text", text}, {"structure", i % 7 == 0 ? "title" : "paragraph"}, {"metadata", meta}});
    }
    return list;
}

const Value& elements() {
    // A function-local static is built once, on the first call.
    static const Value v = make_elements(100000);
    return v;
}

void BM_FromListDict(benchmark::State& state) {
    elements();  // built once, outside the timing
    for (auto _ : state) benchmark::DoNotOptimize(Element::from_list_dict(elements()));
    // Each iteration converts all 100,000 elements.
    state.SetItemsProcessed(state.iterations() * 100000);
}

void BM_ToListDict(benchmark::State& state) {
    // Records are made once, before timing, so only the conversion back to maps is measured.
    auto records = Element::from_list_dict(elements());
    for (auto _ : state) benchmark::DoNotOptimize(Element::to_list_dict(records));
    state.SetItemsProcessed(state.iterations() * 100000);
}

void BM_WriteJsonIndent4(benchmark::State& state) {
    elements();
    for (auto _ : state) benchmark::DoNotOptimize(qavo::support::pyjson::dumps_indent4(elements()));
    state.SetItemsProcessed(state.iterations() * 100000);
}

void BM_ReadJson(benchmark::State& state) {
    // The JSON text is written once, before timing, so only parsing is measured.
    std::string text = qavo::support::pyjson::dumps_indent4(elements());
    for (auto _ : state) benchmark::DoNotOptimize(qavo::support::pyjson::loads(text));
    state.SetItemsProcessed(state.iterations() * 100000);
}

}  // namespace

BENCHMARK(BM_FromListDict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToListDict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJsonIndent4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
