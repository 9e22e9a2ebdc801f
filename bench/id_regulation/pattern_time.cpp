// Runs every named regulation pattern (finditer) over a text file and prints the best of three
// timings per pattern as JSON; `--write-text FILE MB` writes a corpus regulation text repeated to MB first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "regulation_text.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"

namespace voc = qavo_vodoziv::utils::id_regulation;
using qavo::support::Value;

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write-text") {
        auto law = qavo_bench::load_regulation("regulation_pdf/UU_10_1997_Ketenaganukliran.pdf");
        size_t bytes = static_cast<size_t>(std::atof(argv[3]) * 1e6);
        std::string text;
        while (text.size() < bytes) text += law.text + "\n";
        qavo::support::fs::atomic_write(argv[2], text);
        return 0;
    }
    if (argc != 2) {
        std::cerr << "usage: id_regulation_pattern_time TEXT_FILE | --write-text FILE MB\n";
        return 2;
    }
    std::string text = qavo::support::fs::read_file(argv[1]);
    qavo::support::pyre::Text prepared(text);
    Value out = Value::object();
    double total = 0;
    // The best of three runs of each pattern, as the Python side times it.
    auto time = [&](const std::string& name, const voc::PatternPtr& p) {
        double best = 1e300;
        size_t matches = 0;
        for (int run = 0; run < 3; ++run) {
            auto start = std::chrono::steady_clock::now();
            matches = 0;
            p->for_each(prepared, [&](const qavo::support::pyre::Match&) { ++matches; return true; });
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        out[name] = {{"seconds", best}, {"matches", matches}};
        total += best;
    };
    for (const auto& named : voc::named_patterns()) time(std::string(named.name), *named.pattern);
    for (size_t i = 0; i < voc::INSERT_SECTION_HEADER_RES.size(); ++i)
        time("INSERT_SECTION_HEADER_RES[" + std::to_string(i) + "]", voc::INSERT_SECTION_HEADER_RES[i]);
    Value result = {{"bytes", text.size()}, {"total_seconds", total}, {"patterns", out}};
    std::cout << qavo::support::pyjson::dumps(result) << "\n";
    return 0;
}
