// Routing cost: LoaderRouter over 10,000 local files of the kinds a folder of documents holds
// (most decided by their extension, some by the JSON kind test or the content probes).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qavo_vodoziv/orx_router/loader_router.hpp"
#include "support/system/fs.hpp"

namespace {

// Owns a temporary directory holding 10,000 small files, created in the constructor and deleted
// with the whole directory in the destructor.
struct Folder {
    std::string path;
    std::vector<std::string> files;
    Folder() {
        path = qavo::support::fs::make_temp_dir("qavo-route-bench");
        // File i is named "<i>-" plus names[i % 10], so each of the ten names occurs 1,000 times;
        // for example, file 16 is "16-elements.json".
        const char* names[] = {"report.pdf", "letter.docx", "deck.pptx", "book.xlsx", "data.csv",  "page.html",
                               "elements.json", "notes.txt", "REPORT.PDF", "data.tsv"};
        for (int i = 0; i < 10'000; ++i) {
            std::string name = path + "/" + std::to_string(i) + "-" + names[i % 10];
            std::ofstream out(name, std::ios::binary);
            // Only the .json files get the content "[]" (an empty JSON array); every other file
            // holds a single line of plain text.
            if (name.ends_with(".json")) out << "[]";
            else out << "plain text line\n";
            files.push_back(name);
        }
    }
    ~Folder() { qavo::support::fs::remove_all(path); }
};

void BM_RouteTenThousandFiles(benchmark::State& state) {
    // Static, so the 10,000 files are written once, outside timing, and shared by every run of
    // this benchmark.
    static Folder folder;
    qavo_vodoziv::orx_router::LoaderRouter router;
    for (auto _ : state) {
        for (const auto& f : folder.files) benchmark::DoNotOptimize(router.route(qavo::support::Value(f)));
    }
    // The rate counter divides 10,000 × iterations by the elapsed time, giving routed files per
    // second.
    state.counters["files_per_s"] =
        benchmark::Counter(static_cast<double>(folder.files.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
// Times are taken from wall-clock time rather than CPU time.
BENCHMARK(BM_RouteTenThousandFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
