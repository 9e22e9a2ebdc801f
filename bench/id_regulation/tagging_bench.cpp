// Regulation structure tagging: the parser stage in pages per second on the longest law of the
// corpus (loaded with PyMuPDFLoader and structured by PDFParser), and on that law repeated to
// about 1,000 pages, where the cost per page must stay the same. The annex look-ahead is timed
// both ways: per element (quadratic without body headers) and precomputed in one pass.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/annex_headings.hpp"
#include "qavo_vodoziv/parser/id_regulation/document_tagger.hpp"
#include "qavo_vodoziv/parser/id_regulation/id_regulation_parser.hpp"
#include "qavo_vodoziv/parser/id_regulation/metadata_extractor.hpp"
#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"

namespace {

using qavo::support::Value;
namespace reg = qavo_vodoziv::parser::id_regulation;

struct Law {
    std::string name;
    Value elements;
    int pages = 0;
};

int page_count(const Value& elements) {
    int last = 0;
    for (const Value& e : elements) {
        const Value meta = e.value("metadata", Value::object());
        if (meta.contains("page_number") && meta["page_number"].is_number_integer())
            last = std::max(last, meta["page_number"].get<int>());
    }
    return std::max(last, 1);
}

// The law ("UU_*.pdf") of the corpus with the most pages.
const Law& longest_law() {
    static const Law law = [] {
        const char* env = std::getenv("QAVO_CORPUS_DIR");
        std::string dir = std::string(env ? env : QAVO_CORPUS_DEFAULT) + "/regulation_pdf";
        Law best;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("UU_", 0) != 0 || entry.path().extension() != ".pdf") continue;
            qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
            Value loaded = Value::array();
            for (const Value& e : loader.load(entry.path().string())) loaded.push_back(e);
            Value elements = qavo_vodoziv::parser::document::PDFParser().parse(loaded);
            int pages = page_count(elements);
            if (pages > best.pages) best = {name, elements, pages};
        }
        if (best.pages == 0) throw std::runtime_error("no law in " + dir);
        return best;
    }();
    return law;
}

// The law grown to about `pages` pages: its first and last tenth around its body repeated.
Law grown(int pages) {
    const Law& law = longest_law();
    size_t n = law.elements.size(), head = n / 10, tail = n - n / 10;
    double body_pages = law.pages * 0.8;
    Law out{law.name + " x", Value::array(), 0};
    for (size_t i = 0; i < head; ++i) out.elements.push_back(law.elements[i]);
    double total = law.pages - body_pages;
    while (total + body_pages <= pages + body_pages / 2) {
        for (size_t i = head; i < tail; ++i) out.elements.push_back(law.elements[i]);
        total += body_pages;
    }
    for (size_t i = tail; i < n; ++i) out.elements.push_back(law.elements[i]);
    out.pages = static_cast<int>(total + 0.5);
    return out;
}

const Law& law_of(int pages) {
    static const Law thousand = grown(1000);
    return pages == 0 ? longest_law() : thousand;
}

void report(benchmark::State& state, const Law& law) {
    state.counters["pages"] = law.pages;
    state.counters["elements"] = static_cast<double>(law.elements.size());
    state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(law.pages) * static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
    state.SetLabel(law.name);
}

void BM_RegulationParser(benchmark::State& state) {
    const Law& law = law_of(static_cast<int>(state.range(0)));
    reg::RAZovivadidaVadadu parser;
    for (auto _ : state) {
        Value out = parser.parse(law.elements);
        benchmark::DoNotOptimize(out);
    }
    report(state, law);
}
BENCHMARK(BM_RegulationParser)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

// The parts of one parse: the chapter-and-article tagging alone, and the metadata extraction
// from the joined content text.
void BM_TagElements(benchmark::State& state) {
    const Law& law = law_of(static_cast<int>(state.range(0)));
    Value elements = reg::presplit_at_annex_headings(reg::presplit_at_article_boundaries(law.elements));
    reg::RAZovivadidaVadaduMetadata record;
    record.legislation_type = "UU";
    for (auto _ : state) {
        Value out = reg::tag_elements(elements, record);
        benchmark::DoNotOptimize(out);
    }
    report(state, law);
}
BENCHMARK(BM_TagElements)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ExtractMetadata(benchmark::State& state) {
    const Law& law = law_of(static_cast<int>(state.range(0)));
    std::string full_text;
    for (const std::string& t : reg::collect_content_texts(law.elements)) full_text += t + "\n";
    for (auto _ : state) {
        auto record = reg::extract_regulation_metadata(full_text, "law.pdf");
        benchmark::DoNotOptimize(record);
    }
    report(state, law);
}
BENCHMARK(BM_ExtractMetadata)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

// The annex look-ahead of one tagging pass over the content texts of a document without
// body-section headers of the tested kind (points in a law), computed per element.
void BM_LookAheadPerElement(benchmark::State& state) {
    const Law& law = law_of(static_cast<int>(state.range(0)));
    std::vector<std::string> texts = reg::collect_content_texts(law.elements);
    for (auto _ : state) {
        size_t later = 0;
        for (size_t i = 0; i < texts.size(); ++i)
            later += reg::has_later_body_header(reg::Texts(texts).subspan(i + 1), &reg::is_point_header);
        benchmark::DoNotOptimize(later);
    }
    report(state, law);
}
BENCHMARK(BM_LookAheadPerElement)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_LookAheadTable(benchmark::State& state) {
    const Law& law = law_of(static_cast<int>(state.range(0)));
    std::vector<std::string> texts = reg::collect_content_texts(law.elements);
    for (auto _ : state) {
        std::vector<bool> table = reg::later_body_header_table(texts, &reg::is_point_header);
        benchmark::DoNotOptimize(table);
    }
    report(state, law);
}
BENCHMARK(BM_LookAheadTable)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
