// Regular expressions and Markdown tables on document-sized inputs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/json/markdown_table.hpp"
#include "support/regex/pyre.hpp"

namespace re = qavo::support::pyre;
namespace md = qavo::support::markdown;

namespace {

// Each paragraph is one line holding one date, "2024-05-" with a day from 10 to 29, among
// non-ASCII text, a price and a link whose digits the date pattern does not match.
std::string make_text(size_t paragraphs) {
    std::string s;
    for (size_t i = 0; i < paragraphs; ++i) {
        s += "Article " + std::to_string(i + 1) + ". The café’s naïve owner paid 1,234.50 € on 2024-05-";
        s += std::to_string(10 + i % 20) + " (see https://example.org/page/" + std::to_string(i) + ").\n";
    }
    return s;
}

void BM_PyreFinditer(benchmark::State& state) {
    std::string text = make_text(static_cast<size_t>(state.range(0)));
    auto p = re::compile(R"(\b(\d{4})-(\d{2})-(\d{2})\b)");
    for (auto _ : state) {
        size_t n = 0;
        // Summing the matched lengths keeps the matches from being optimised away. Each date is 10
        // bytes, so if every match is visited, 10,000 paragraphs give n = 100,000.
        p->for_each(text, [&](const re::Match& m) {
            n += static_cast<size_t>(m.end() - m.start());
            return true;
        });
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_PyreFinditer)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PyreSub(benchmark::State& state) {
    std::string text = make_text(static_cast<size_t>(state.range(0)));
    // The text has only single spaces and one newline per line, so each whitespace run becomes one
    // space and the output keeps the input's length.
    auto p = re::compile(R"(\s+)");
    for (auto _ : state) {
        std::string out = p->sub(" ", text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_PyreSub)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MarkdownTable(benchmark::State& state) {
    std::vector<std::vector<std::string>> grid;
    for (int r = 0; r < state.range(0); ++r)
        grid.push_back({"Row " + std::to_string(r), std::to_string(r * 3), std::to_string(r) + ".25", "Größe", "x|y"});
    for (auto _ : state) {
        std::string out = md::to_markdown(grid);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.range(0) * 5 * state.iterations());
}
BENCHMARK(BM_MarkdownTable)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
