// What crawl rules cost a crawl spider per page: the links of a page with 5,000 links taken
// by the default link extractor beside extractors with allow/deny patterns, with domain
// filters and with an XPath region. Pages per second and MB/s of HTML.
//
// Run: downloader_html_scraper_bench [--benchmark_filter=...].
#include <benchmark/benchmark.h>

#include <string>

#include "qavo_vodoziv/downloader/html/scraper/scraper/rules.hpp"

namespace {

namespace sc = qavo_vodoziv::downloader::html::scraper::scraper;
using qavo::support::Value;

const sc::Response& page() {
    static const sc::Response r = [] {
        sc::Response p;
        p.url = "http://h.example/index.html";
        p.headers = {{"content-type", "text/html"}};
        p.body = "<html><body><nav>";
        for (int i = 0; i < 5000; ++i) {
            std::string n = std::to_string(i);
            if (i == 500) p.body += "</nav><div id=\"main\">";
            std::string host = i % 7 == 0 ? "http://other" + std::to_string(i % 3) + ".example" : "";
            p.body += "<p>Item " + n + " <a href=\"" + host + "/" + (i % 2 ? "news" : "blog") + "/" + n + "?b=" + n +
                      "&a=1#f\">read</a></p>";
        }
        p.body += "</div></body></html>";
        return p;
    }();
    return r;
}

// The extractor is built once from the options, outside the timing; links keeps the count from the
// last iteration.
void run(benchmark::State& state, const Value& options) {
    sc::LinkExtractor extractor = sc::LinkExtractor::from_value(options);
    const sc::Response& p = page();
    size_t links = 0;
    for (auto _ : state) {
        auto got = extractor.extract_links(p);
        links = got.size();
        benchmark::DoNotOptimize(got);
    }
    state.counters["links"] = static_cast<double>(links);
    // Bytes are the HTML body per call and each call counts as one page.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.body.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_DefaultExtractor(benchmark::State& state) { run(state, Value::object({{"canonicalize", true}})); }
void BM_AllowDenyPatterns(benchmark::State& state) {
    // The deny patterns target news links whose number ends in 0 and the other*.example hosts.
    run(state, Value::object({{"allow", Value::array({"/news/\\d+", "/blog/[13579]+\\?"})},
                              {"deny", Value::array({"/news/\\d*0\\?", "other\\d"})},
                              {"canonicalize", true}}));
}
void BM_DomainFilters(benchmark::State& state) {
    // Filters on "example" while refusing other1.example.
    run(state, Value::object({{"allow_domains", "example"}, {"deny_domains", Value::array({"other1.example"})}}));
}
void BM_XPathRegion(benchmark::State& state) {
    // Only the 4,500 links inside div#main lie in this region.
    run(state, Value::object({{"restrict_xpaths", "//div[@id='main']"}, {"canonicalize", true}}));
}

BENCHMARK(BM_DefaultExtractor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllowDenyPatterns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomainFilters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XPathRegion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
