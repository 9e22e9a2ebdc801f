// The host's main road over given files, stage by stage: the time of routing, of each loader,
// of the parsers, the chunker, the store records and the write, summed per file kind (the
// loader router's answer), best of `repeat` runs per file. Run under `taskset -c N` for one
// CPU's figures (the PDF loader spreads long documents over the CPUs it may use).
//
// usage: host_road_stages [--repeat N] FILE|FOLDER...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host.hpp"
#include "road.hpp"
#include "support/kwargs/kwargs.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Stages {
    std::vector<std::pair<std::string, double>> seconds;  // in road order
    size_t files = 0;
    void add(const std::string& name, double s) {
        for (auto& [n, v] : seconds)
            if (n == name) {
                v += s;
                return;
            }
        seconds.emplace_back(name, s);
    }
};

/// One pass of the road over `path`, each stage's seconds into `out` (by name).
void run_road(const std::string& path, const vodoziv::StoreOptions& store,
              std::vector<std::pair<std::string, double>>& out) {
    auto timed = [&](const std::string& name, const std::function<void()>& fn) {
        const auto t0 = Clock::now();
        fn();
        out.emplace_back(name, std::chrono::duration<double>(Clock::now() - t0).count());
    };
    vodoziv::Road road;
    timed("route", [&] { road = vodoziv::road_for(path); });
    qavo::support::Value loaded = qavo::support::Value::array();
    for (const auto& loader : road.loaders)
        timed("load " + loader->class_name(),
              [&] { loaded = loader->load(path, std::move(loaded), qavo::support::Kwargs()); });
    qavo_vodoziv::model::ElementList parsed, chunks;
    timed("parse", [&] { parsed = vodoziv::parse_loaded(std::move(loaded)); });
    const std::string file_id = vodoziv::file_id_for(path);
    timed("chunk", [&] { chunks = vodoziv::chunk_element_records(std::move(parsed), file_id); });
    std::vector<qavo::platform::qavo_core::Chunk> records;
    timed("records", [&] {
        for (auto& chunk : chunks) chunk.metadata->set("source_path", path);
        records = vodoziv::store_records(std::move(chunks), path);
    });
    timed("write", [&] {
        if (!records.empty()) vodoziv::index_records(records, file_id, store);
    });
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        for (const auto& input : vodoziv::expand_inputs({a}))
            if (input.skip_kind.empty() && input.error.empty()) files.push_back(input.path);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: host_road_stages [--repeat N] FILE|FOLDER...\n");
        return 2;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("road-stages-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    vodoziv::StoreOptions store;
    store.path = (dir / "index.db").string();
    std::map<std::string, Stages> kinds;
    for (const auto& path : files) {
        std::vector<std::pair<std::string, double>> best;
        std::string kind;
        bool ok = true;
        for (int r = 0; r <= repeat && ok; ++r) {
            std::vector<std::pair<std::string, double>> one;
            try {
                run_road(path, store, one);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
                ok = false;
                break;
            }
            if (r == 0) continue;  // warm-up
            if (best.empty()) best = one;
            else
                for (size_t i = 0; i < best.size() && i < one.size(); ++i)
                    best[i].second = std::min(best[i].second, one[i].second);
        }
        if (!ok) continue;
        kind = vodoziv::road_for(path).loader_type;
        Stages& s = kinds[kind];
        ++s.files;
        for (const auto& [name, sec] : best) s.add(name, sec);
    }
    for (const auto& [kind, s] : kinds) {
        double total = 0;
        for (const auto& [n, v] : s.seconds) total += v;
        std::printf("%s: %zu files, %.3f s\n", kind.c_str(), s.files, total);
        for (const auto& [n, v] : s.seconds)
            std::printf("  %-28s %8.3f s  %5.1f%%\n", n.c_str(), v, total > 0 ? 100 * v / total : 0.0);
    }
    std::filesystem::remove_all(dir);
}
