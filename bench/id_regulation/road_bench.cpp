// The whole regulation road of `vodoziv ingest --regulation` (route by trial parse, load, tag,
// chunk per article, index) beside the generic PDF road of `vodoziv ingest` (load, structure,
// chunk, index), on the same corpus regulation PDFs in the same run: pages per second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <set>

#include "host.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "road.hpp"

namespace {

std::string corpus_dir() {
    const char* env = std::getenv("QAVO_CORPUS_DIR");
    return env ? env : QAVO_CORPUS_DEFAULT;
}

/// The text-layer regulation PDFs of the corpus, in name order.
const std::vector<std::string>& files() {
    static const std::vector<std::string> out = [] {
        std::vector<std::string> kept;
        for (const auto& input : vodoziv::expand_inputs({corpus_dir() + "/regulation_pdf"})) {
            const std::string& f = input.path;
            if (f.size() > 4 && f.substr(f.size() - 4) == ".pdf" && f.find("SCANNED") == std::string::npos)
                kept.push_back(f);
        }
        return kept;
    }();
    return out;
}

/// Pages of all the files, counted once: both roads are measured over the same pages, also
/// where the regulation road stops after its trial parse (a file that needs the cloud loader).
long long total_pages() {
    static const long long pages = [] {
        long long n = 0;
        for (const auto& f : files()) {
            std::set<long long> seen;
            for (const auto& e : qavo_vodoziv::loader::pdf::PyMuPDFLoader().load(f))
                if (e["metadata"].contains("page_number") && e["metadata"]["page_number"].is_number())
                    seen.insert(e["metadata"]["page_number"].get<long long>());
            n += static_cast<long long>(seen.size());
        }
        return n;
    }();
    return pages;
}

template <class Ingest>
void run_road(benchmark::State& state, Ingest ingest) {
    auto dir = std::filesystem::temp_directory_path() / ("qavo_road_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    vodoziv::StoreOptions store;
    store.path = (dir / "index.sqlite").string();
    long long pages = total_pages(), indexed_pages = 0, chunks = 0, failed = 0;
    for (auto _ : state) {
        indexed_pages = chunks = failed = 0;
        for (const auto& r : ingest(files(), store, 1, {})) {
            indexed_pages += r.pages;
            chunks += static_cast<long long>(r.chunks);
            failed += !r.ok();
        }
    }
    state.counters["files"] = static_cast<double>(files().size());
    state.counters["pages"] = static_cast<double>(pages);
    state.counters["indexed_pages"] = static_cast<double>(indexed_pages);
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["pages_per_s"] =
        benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(dir);
}

void BM_RegulationRoad(benchmark::State& state) {
    run_road(state, [](const std::vector<std::string>& files, const vodoziv::StoreOptions& store, unsigned jobs,
                       const std::function<void(const vodoziv::FileReport&, size_t)>& on_report) {
        return vodoziv::ingest_regulation_files(files, store, jobs, on_report);
    });
}
void BM_GenericPdfRoad(benchmark::State& state) {
    run_road(state, [](const std::vector<std::string>& files, const vodoziv::StoreOptions& store, unsigned jobs,
                       const std::function<void(const vodoziv::FileReport&, size_t)>& on_report) {
        return vodoziv::ingest_files(files, store, jobs, on_report);
    });
}

BENCHMARK(BM_RegulationRoad)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_GenericPdfRoad)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
