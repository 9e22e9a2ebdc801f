// The flat HTML loader on the corpus pages (../shared/corpus/html, or QAVO_CORPUS_DIR), as the
// Python ratio script loads them, beside libxml2's bare parse and free of the same pages:
// where a load's time goes between the parse and the walk, and the steps before the parse.
//
// Run: html_flat_loader_bench --benchmark_filter=Corpus
#include <benchmark/benchmark.h>

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/html/detail/html_tree.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/loader/html/html_limits.hpp"
#include "support/kwargs/kwargs.hpp"

namespace {

using qavo_vodoziv::loader::html::flat::HTMLFlatLoader;

/// The corpus pages, in name order.
const std::vector<std::string>& corpus_pages() {
    static const std::vector<std::string> pages = [] {
        const char* env = std::getenv("QAVO_CORPUS_DIR");
        const std::filesystem::path dir = std::filesystem::path(env ? env : QAVO_CORPUS_DEFAULT) / "html";
        std::vector<std::string> out;
        if (std::filesystem::is_directory(dir))
            for (const auto& entry : std::filesystem::directory_iterator(dir))
                if (entry.path().extension() == ".html") out.push_back(entry.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }();
    return pages;
}

/// The pages' texts, read once.
const std::vector<std::string>& corpus_texts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (const auto& path : corpus_pages()) {
            FILE* f = std::fopen(path.c_str(), "rb");
            if (!f) throw std::runtime_error("cannot read " + path);
            std::string text;
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            std::fclose(f);
            out.push_back(std::move(text));
        }
        return out;
    }();
    return texts;
}

int64_t corpus_bytes() {
    int64_t total = 0;
    for (const auto& t : corpus_texts()) total += static_cast<int64_t>(t.size());
    return total;
}

/// libxml2's own tree of every page, built and freed.
void BM_CorpusBareParse(benchmark::State& state) {
    const auto& texts = corpus_texts();
    if (texts.empty()) state.SkipWithError("no corpus pages");
    for (auto _ : state)
        for (const auto& html : texts) {
            htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "result", "UTF-8",
                                            HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT |
                                                HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC |
                                                XML_PARSE_HUGE);
            if (!doc) throw std::runtime_error("parse failed");
            xmlFreeDoc(doc);
        }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_CorpusBareParse)->Unit(benchmark::kMillisecond);

/// The loader's own tree of every page (libxml2's parser through SAX), built and freed.
void BM_CorpusTreeParse(benchmark::State& state) {
    const auto& texts = corpus_texts();
    if (texts.empty()) state.SkipWithError("no corpus pages");
    for (auto _ : state)
        for (const auto& html : texts) {
            qavo_vodoziv::loader::html::detail::HtmlTree tree("result", html);
            benchmark::DoNotOptimize(tree.root());
        }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_CorpusTreeParse)->Unit(benchmark::kMillisecond);

/// The scan that counts each start tag's attributes before a page is parsed, over every page.
void BM_CorpusAttributeScan(benchmark::State& state) {
    const auto& texts = corpus_texts();
    if (texts.empty()) state.SkipWithError("no corpus pages");
    for (auto _ : state)
        for (const auto& html : texts) benchmark::DoNotOptimize(qavo_vodoziv::loader::html::max_attributes_per_tag(html));
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_CorpusAttributeScan)->Unit(benchmark::kMicrosecond);

/// Every page's source read as a load reads it before parsing: the file read and decoded, its
/// line ends rewritten, checked to be HTML, and the arguments taken.
void BM_CorpusPageSource(benchmark::State& state) {
    const auto& pages = corpus_pages();
    if (pages.empty()) state.SkipWithError("no corpus pages");
    HTMLFlatLoader loader;
    const qavo::support::Kwargs kwargs;
    for (auto _ : state)
        for (const auto& path : pages) benchmark::DoNotOptimize(loader.page_source(path, kwargs));
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
}
BENCHMARK(BM_CorpusPageSource)->Unit(benchmark::kMicrosecond);

/// The loader on every page from its file, as the Python package calls it (reading and
/// decoding included, the conversion to Python objects not).
void BM_CorpusFlatLoader(benchmark::State& state) {
    const auto& pages = corpus_pages();
    if (pages.empty()) state.SkipWithError("no corpus pages");
    HTMLFlatLoader loader;
    const qavo::support::Kwargs kwargs;
    size_t elements = 0;
    for (auto _ : state)
        for (const auto& path : pages) {
            auto out = loader.load(path, {}, kwargs);
            elements += out.size();
            benchmark::DoNotOptimize(out);
        }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
    state.counters["elements"] = benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CorpusFlatLoader)->Unit(benchmark::kMillisecond);

/// The loader on one page (by its place in name order), to tell where the time goes.
void BM_CorpusFlatLoaderPage(benchmark::State& state) {
    const auto& pages = corpus_pages();
    const auto index = static_cast<size_t>(state.range(0));
    if (index >= pages.size()) {
        state.SkipWithError("no such corpus page");
        return;
    }
    HTMLFlatLoader loader;
    const qavo::support::Kwargs kwargs;
    for (auto _ : state) {
        auto out = loader.load(pages[index], {}, kwargs);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::filesystem::path(pages[index]).filename().string());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(corpus_texts()[index].size()));
}
BENCHMARK(BM_CorpusFlatLoaderPage)->DenseRange(0, 9)->Unit(benchmark::kMillisecond);

}  // namespace
