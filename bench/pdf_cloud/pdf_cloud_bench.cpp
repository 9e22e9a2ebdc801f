// Pages per second of the structured conversion of remote-analysis answers: a 100-page Azure
// analysis (40 paragraphs of 12 words and one 6-by-4 table per page, paragraph and line level)
// and a 100-page VYREX OCR answer of the same size. No service is called: the answers are
// handed in as "raw_output", so only the conversion, the word-confidence lookup and the
// table merge are timed.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/loader/pdf/azure_ai_document_intelligence_loader.hpp"
#include "qavo_vodoziv/loader/pdf/vyrex_vision_ocr_loader.hpp"

namespace pdf = qavo_vodoziv::loader::pdf;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

// Shared sizes: 100 pages × 40 paragraphs gives 4,000 paragraphs, each of 12 words.
constexpr int kPages = 100;
constexpr int kParagraphs = 40;
constexpr int kWords = 12;

// Flat x,y list of the four corners in this order: (x0,y0), (x1,y0), (x1,y1), (x0,y1).
Value polygon(double x0, double y0, double x1, double y1) { return Value::array({x0, y0, x1, y0, x1, y1, x0, y1}); }

Value azure_answer() {
    Value pages = Value::array(), paragraphs = Value::array(), tables = Value::array();
    // The offset runs across the whole document, not per page, so spans keep growing from page to
    // page; each word advances it by its length plus one separator.
    long long offset = 0;
    for (int p = 1; p <= kPages; ++p) {
        Value words = Value::array(), lines = Value::array();
        for (int i = 0; i < kParagraphs; ++i) {
            const double y = 0.5 + i * 0.25;
            const long long start = offset;
            std::string content;
            for (int w = 0; w < kWords; ++w) {
                // The words are "kata0" to "kata11": 5 characters for w < 10 and 6 for w = 10 and
                // 11.
                const std::string word = "kata" + std::to_string(w);
                Value wv = Value::object();
                wv["content"] = word;
                wv["span"] = Value::object({{"offset", offset}, {"length", static_cast<long long>(word.size())}});
                // The confidence cycles with w % 10, giving 0.90 to 0.99 and then 0.90 again for w
                // = 10.
                wv["confidence"] = 0.9 + (w % 10) * 0.01;
                words.push_back(wv);
                content += (w ? " " : "") + word;
                offset += static_cast<long long>(word.size()) + 1;
            }
            // Subtracting 1 drops the trailing separator. In the first paragraph, 62 word
            // characters plus 12 separators advance offset by 74, so the span length is 73, the
            // length of content with its 11 spaces.
            const Value span = Value::array({Value::object({{"offset", start}, {"length", offset - start - 1}})});
            // Paragraph i spans y = 0.5 + 0.25i to that value plus 0.2; the line and the paragraph
            // share this region and this span.
            const Value region = polygon(1, y, 7, y + 0.2);
            lines.push_back(Value::object({{"content", content}, {"polygon", region}, {"spans", span}}));
            Value para = Value::object({{"content", content}, {"spans", span}});
            para["boundingRegions"] = Value::array({Value::object({{"pageNumber", p}, {"polygon", region}})});
            // Only the first paragraph on each page carries a role.
            if (i == 0) para["role"] = "pageHeader";
            paragraphs.push_back(para);
        }
        pages.push_back(Value::object({{"pageNumber", p}, {"words", words}, {"lines", lines}}));
        // 6 × 4 = 24 cells per page, all with content "sel" and empty spans.
        Value cells = Value::array();
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 4; ++c)
                cells.push_back(Value::object({{"rowIndex", r}, {"columnIndex", c}, {"content", "sel"},
                                               {"spans", Value::array()}}));
        Value table = Value::object({{"rowCount", 6}, {"columnCount", 4}, {"cells", cells}});
        // This region overlaps the regions of paragraphs 19 to 26 on the same page.
        table["boundingRegions"] = Value::array({Value::object({{"pageNumber", p}, {"polygon", polygon(0.9, 5.4, 7.1, 7.1)}})});
        tables.push_back(table);
    }
    return Value::object({{"pages", pages}, {"paragraphs", paragraphs}, {"tables", tables}});
}

// Builds the OCR answer with zero-based page_index values and corners given as [x, y] pairs rather
// than a flat list.
Value vyrex_answer() {
    Value texts = Value::array(), tables = Value::array();
    auto points = [](double x0, double y0, double x1, double y1) {
        return Value::array({Value::array({x0, y0}), Value::array({x1, y0}), Value::array({x1, y1}), Value::array({x0, y1})});
    };
    for (int p = 0; p < kPages; ++p) {
        for (int i = 0; i < kParagraphs; ++i)
            texts.push_back(Value::object({{"value", "kata kata kata"}, {"page_index", p},
                                           {"polygon", points(100, 50 + i * 30, 900, 70 + i * 30)}}));
        Value cells = Value::array();
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 4; ++c)
                cells.push_back(Value::object({{"row_index", r}, {"column_index", c}, {"row_span", 1},
                                               {"column_span", 1}, {"value", "sel"}}));
        // The table's y range, 760 to 1000, overlaps texts 24 to 31 on the same page.
        tables.push_back(Value::object({{"page_index", p}, {"polygon", points(90, 760, 910, 1000)},
                                        {"row_count", 6}, {"column_count", 4}, {"cells", cells}}));
    }
    return Value::object({{"read", Value::object({{"all_texts", texts}, {"tables", tables}})}});
}

void quiet() {
    // Static, so the sink, which discards messages, is added once per process no matter how many
    // benchmarks call quiet().
    static int sink = qavo::platform::qavo_core::LoggerManager::add_sink([](const auto&) {},
                                                                        qavo::platform::qavo_core::LogLevel::Critical);
    (void)sink;
}

/// Times `loader` turning the recorded answer in `kw` into elements, in pages per second.
void time_conversion(benchmark::State& state, qavo_vodoziv::loader::BaseLoader& loader, const Kwargs& kw) {
    // Holds the element count of the last iteration, reported after the loop.
    size_t elements = 0;
    for (auto _ : state) {
        // The answer reaches the loader only through kw; the Value() argument is empty.
        Value out = loader.load("bench.pdf", Value(), kw);
        elements = out.size();
        benchmark::DoNotOptimize(out);
    }
    // Pages per second: 100 × iterations divided by the elapsed time.
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(kPages) * state.iterations(),
                                                   benchmark::Counter::kIsRate);
    state.counters["elements"] = static_cast<double>(elements);
}

void BM_AzureConversion(benchmark::State& state, const char* level) {
    quiet();
    pdf::AzureAIDocumentIntelligenceLoader loader;
    Kwargs kw;
    // Built once before timing, so building the answer is not part of the measured conversion.
    kw.set("raw_output", azure_answer());
    kw.set("extraction_level", level);
    time_conversion(state, loader, kw);
}

void BM_VYREXConversion(benchmark::State& state) {
    quiet();
    // The OCR loader is constructed with a shared raw loader.
    pdf::VYREXVisionOCRLoader loader(std::make_shared<pdf::VYREXVisionOCRRawLoader>());
    Kwargs kw;
    kw.set("raw_output", vyrex_answer());
    time_conversion(state, loader, kw);
}

}  // namespace

// The captured string becomes extraction_level, giving one run per level.
BENCHMARK_CAPTURE(BM_AzureConversion, paragraphs, "paragraph")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AzureConversion, lines, "line")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VYREXConversion)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
