// The flat HTML loader on a large generated page (deep tables, long nested lists, links,
// images), beside libxml2's bare parse of the same page in the same run: MB/s and peak
// memory of each. And the merger on one paragraph of N links and on 10 x N links, to show
// that combining the children's metadata grows linearly; so do a table cut into N tables with
// an image each, a head of N meta tags, and the decoding of a page of N bytes that its declared
// charset cannot read (or that names a charset no browser reads).
//
// Run: html_flat_loader_bench [--benchmark_filter=...]. Peak memory is measured in a child
// process per subject (fork), so that the two subjects' peaks do not mix.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libxml/HTMLparser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "bench_page.hpp"
#include "qavo_vodoziv/loader/html/flat/html_flat_loader.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"

namespace {

using qavo_vodoziv::loader::html::flat::HTMLFlatLoader;

/// About `target` bytes of HTML: sections of paragraphs with links and images, lists nested
/// three deep with hundreds of items, and tables nested in cells with row and column spans.
std::string make_page(size_t target) {
    std::string page = "<html><head><title>Benchmark page</title><meta name=\"description\" content=\"generated\">"
                       "</head><body>";
    size_t section = 0;
    while (page.size() < target) {
        ++section;
        const std::string s = std::to_string(section);
        page += "<h2>Section " + s + "</h2><div class=\"content\">";
        for (int p = 0; p < 20; ++p)
            page += "<p>Paragraph " + std::to_string(p) + " of section " + s +
                    " with <b>bold</b>, <em>emphasis</em> and <a href=\"/page/" + s + "/" + std::to_string(p) +
                    "\">a relative link</a> plus an image <img src=\"img/" + s + "_" + std::to_string(p) +
                    ".png\" alt=\"figure\"> and more text to read.</p>";
        page += "<ul>";
        for (int i = 0; i < 60; ++i) {
            page += "<li>Item " + std::to_string(i) + " <a href=\"#i" + std::to_string(i) + "\">anchor</a>";
            if (i % 10 == 0) {
                page += "<ol>";
                for (int j = 0; j < 12; ++j) {
                    page += "<li>Sub item " + std::to_string(j);
                    if (j % 4 == 0) page += "<ul><li>deep a</li><li>deep b</li><li>deep c</li></ul>";
                    page += "</li>";
                }
                page += "</ol>";
            }
            page += "</li>";
        }
        page += "</ul><table><thead><tr><th rowspan=\"2\">Name</th><th colspan=\"3\">Scores</th></tr>"
                "<tr><th>A</th><th>B</th><th>C</th></tr></thead><tbody>";
        for (int r = 0; r < 40; ++r) {
            page += "<tr><td>Row " + std::to_string(r) + "</td><td>" + std::to_string(r * 3) + "</td>";
            if (r % 8 == 0) {
                page += "<td colspan=\"2\"><table><tr><th>In</th><th>Out</th></tr><tr><td>1</td><td><table><tr><td>"
                        "deep</td><td>cell</td></tr></table></td></tr></table></td>";
            } else {
                page += "<td>" + std::to_string(r * 5) + "</td><td>x <b>y</b><br>z</td>";
            }
            page += "</tr>";
        }
        page += "</tbody><tfoot><tr><td>Total</td><td colspan=\"3\">many</td></tr></tfoot></table></div>";
    }
    return page + "</body></html>";
}

}  // namespace

const std::string& qavo_bench_html::page() {
    static const std::string p = make_page(6 * 1024 * 1024);
    return p;
}

namespace {

using qavo_bench_html::page;

void bare_parse(const std::string& html) {
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "result", "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_COMPACT | HTML_PARSE_NOERROR |
                                        HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
    if (!doc) throw std::runtime_error("parse failed");
    xmlFreeDoc(doc);
}

/// A line of /proc/self/status ("VmRSS", "VmHWM") in kB.
long status_kb(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') value = std::atol(line + n + 1);
    std::fclose(f);
    return value;
}

/// Memory, in MB, that running `fn` adds at its peak over what the process held before,
/// measured in a child process whose peak is reset first (so earlier work does not count).
double child_peak_mb(const std::function<void()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);  // free heap pages of earlier work go back, so that reuse counts
        if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", clear);  // resets the peak to the current resident size
            std::fclose(clear);
        }
        const long before = status_kb("VmRSS");
        fn();
        const long peak = status_kb("VmHWM");
        const long delta = peak - before;
        ssize_t ignored = write(fds[1], &delta, sizeof delta);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    long delta = -1;
    if (read(fds[0], &delta, sizeof delta) != static_cast<ssize_t>(sizeof delta)) delta = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<double>(delta) / 1024.0;
}

/// Peak memory each subject adds, each in its own child process; the page itself is held
/// before and is not counted.
void BM_PeakMemory(benchmark::State& state) {
    const std::string& html = page();
    double bare = 0, flat = 0;
    for (auto _ : state) {
        bare = child_peak_mb([&] { bare_parse(html); });
        flat = child_peak_mb([&] {
            auto out = HTMLFlatLoader::_load_from_html_string("https://example.com/articles/page", html);
            benchmark::DoNotOptimize(out);
        });
    }
    state.counters["page_MB"] = static_cast<double>(html.size()) / (1024.0 * 1024.0);
    state.counters["bare_parse_peak_MB"] = bare;
    state.counters["flat_loader_peak_MB"] = flat;
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Libxml2BareParse(benchmark::State& state) {
    const std::string& html = page();
    for (auto _ : state) bare_parse(html);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.counters["page_MB"] = static_cast<double>(html.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Libxml2BareParse)->Unit(benchmark::kMillisecond);

void BM_HTMLFlatLoader(benchmark::State& state) {
    const std::string& html = page();
    size_t elements = 0;
    for (auto _ : state) {
        auto out = HTMLFlatLoader::_load_from_html_string("https://example.com/articles/page", html);
        elements = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
    state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_HTMLFlatLoader)->Unit(benchmark::kMillisecond);

std::string links_page(int n) {
    std::string html = "<html><body><p>";
    for (int i = 0; i < n; ++i) html += "<a href=\"/l" + std::to_string(i) + "\">link " + std::to_string(i) + "</a> ";
    return html + "</p></body></html>";
}

std::string images_page(int n) {
    std::string html = "<html><body><ul>";
    for (int i = 0; i < n; ++i) html += "<li>item <img src=\"i" + std::to_string(i) + ".png\"></li>";
    return html + "</ul></body></html>";
}

/// The bare parse of the merger pages, to tell the parser's share from the merger's.
void BM_MergerPagesBareParse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string links = links_page(n), images = images_page(n);
    for (auto _ : state) {
        bare_parse(links);
        bare_parse(images);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MergerPagesBareParse)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

/// Loads `html` once per iteration, counting `state.range(0)` items each time.
void load_page(benchmark::State& state, const std::string& html) {
    for (auto _ : state) {
        auto out = HTMLFlatLoader::_load_from_html_string("https://example.com/", html);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/// One paragraph of N links: every link's target is combined into the paragraph's "href".
void BM_MergerLinksInOneParagraph(benchmark::State& state) { load_page(state, links_page(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_MergerLinksInOneParagraph)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

/// One list of N items each holding an image: the media filter and combination per child.
void BM_MergerImagesInOneList(benchmark::State& state) { load_page(state, images_page(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_MergerImagesInOneList)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

/// One table cut into N tables by header rows, each with an image in a cell: every table finds
/// its images through an index, so the time grows with N, not N squared.
void BM_ImagesInACutTable(benchmark::State& state) {
    std::string html = "<html><body><table>";
    for (int i = 0; i < state.range(0); ++i)
        html += "<tr><th>h" + std::to_string(i) + "</th></tr><tr><td><img src=\"i" + std::to_string(i) + ".png\"></td></tr>";
    load_page(state, html + "</table></body></html>");
}
BENCHMARK(BM_ImagesInACutTable)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

/// A head of N meta tags over one paragraph: the head metadata is gathered through an index.
void BM_HeadOfManyMetaTags(benchmark::State& state) {
    std::string html = "<html><head>";
    for (int i = 0; i < state.range(0); ++i) html += "<meta name=\"k" + std::to_string(i) + "\" content=\"v\">";
    load_page(state, html + "</head><body><p>text</p></body></html>");
}
BENCHMARK(BM_HeadOfManyMetaTags)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

/// A page of about N bytes declaring a charset that makes decoding costly: every byte
/// undecodable in Shift JIS, Big5 or ISO-2022-JP (after its escape), or a punycode run. Each
/// once took minutes; bytes per second must stay the same from N to 10 x N.
void BM_DecodeCostlyCharset(benchmark::State& state) {
    static const char* const kCharsets[] = {"shift_jis", "big5", "iso-2022-jp", "punycode"};
    const int which = static_cast<int>(state.range(0));
    const size_t n = static_cast<size_t>(state.range(1));
    std::string payload;
    if (which == 2) {
        for (size_t i = 0; i < n / 4; ++i) payload += "\x1b$B\xff";
    } else if (which == 3) {
        payload = std::string(n / 3, 'a') + "-" + std::string(2 * n / 3, 'z');
    } else {
        payload.assign(n, '\xff');
    }
    const std::string page = std::string("<html><head><meta charset=\"") + kCharsets[which] + "\"></head><body><p>" +
                             payload + "</p></body></html>";
    state.SetLabel(kCharsets[which]);
    for (auto _ : state) {
        std::string text = qavo_vodoziv::loader::html::utils::decode_html_bytes(std::string_view(page));
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_DecodeCostlyCharset)
    ->ArgsProduct({{0, 1, 2, 3}, {60000, 600000}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
