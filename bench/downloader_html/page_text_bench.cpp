// What the page downloaders do to a page's text: the Markdown rendering of a large generated
// page beside libxml2's bare parse of it (the floor any rendering over that parser pays), and
// the decoding of a windows-1252 page beside a plain copy of its bytes. MB/s of input.
//
// Run: downloader_html_bench [--benchmark_filter=...].
#include <benchmark/benchmark.h>

#include <libxml/HTMLparser.h>

#include <string>

#include "qavo_vodoziv/downloader/html/html_json.hpp"
#include "qavo_vodoziv/downloader/html/markdown/html_to_markdown.hpp"

namespace {

/// About `target` bytes of HTML: sections with headings, paragraphs with inline markup and
/// links, nested lists, code blocks and tables.
std::string make_page(size_t target) {
    std::string page = "<!DOCTYPE html><html><head><title>Bench</title><style>p{}</style></head><body>";
    for (int s = 0; page.size() < target; ++s) {
        std::string n = std::to_string(s);
        page += "<h2>Section " + n + "</h2><p>Some <b>bold</b> and <em>emphasised</em> text with a <a href=\"/p/" + n +
                "\">link</a> and <code>code_" + n + "</code>, long enough to wrap across a line or two.</p>";
        page += "<ul><li>one<ul><li>nested " + n + "</li><li>nested again</li></ul></li><li>two</li></ul>";
        page += "<pre><code class=\"language-cpp\">int f() {\n    return " + n + ";\n}</code></pre>";
        page += "<table><tr><th>A</th><th>B</th></tr><tr><td>" + n + "</td><td>x|y</td></tr></table>";
    }
    return page + "</body></html>";
}

const std::string& page() {
    static const std::string p = make_page(4 << 20);
    return p;
}

void BM_MarkdownRendering(benchmark::State& state) {
    const std::string& html = page();
    for (auto _ : state) benchmark::DoNotOptimize(qavo_vodoziv::downloader::html::markdown::convert_to_markdown(html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_MarkdownRendering)->Unit(benchmark::kMillisecond);

void BM_Libxml2ParseOnly(benchmark::State& state) {
    const std::string& html = page();
    for (auto _ : state) {
        xmlDoc* doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_Libxml2ParseOnly)->Unit(benchmark::kMillisecond);

const std::string& legacy_page() {
    static const std::string p = [] {
        std::string s = page();
        for (size_t i = 0; i < s.size(); i += 37) s[i] = '\xE9';  // windows-1252 "é", invalid UTF-8
        return s;
    }();
    return p;
}

void BM_DecodeLegacyCharset(benchmark::State& state) {
    const std::string& bytes = legacy_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            qavo_vodoziv::downloader::html::decode_page_bytes(bytes, "text/html; charset=windows-1252"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeLegacyCharset)->Unit(benchmark::kMillisecond);

void BM_CopyBytes(benchmark::State& state) {
    const std::string& bytes = legacy_page();
    for (auto _ : state) benchmark::DoNotOptimize(std::string(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CopyBytes)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
