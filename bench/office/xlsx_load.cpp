// The XLSX loader over workbooks named on the command line, as a whole process: two builds'
// loaders (or the loader and the openpyxl script) can be timed side by side on the same files,
// and with --dump two builds' elements compared byte for byte.
//
// Run: xlsx_load [--repeat N] [--dump] FILE...
//   --repeat N  loads every file N times (default 1), so that start-up weighs less;
//   --dump      prints each file's elements as JSON, one line a file (its load time, the one
//               field that differs from load to load, left out), or the error its load raised.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"
#include "support/json/pyjson.hpp"

int main(int argc, char** argv) {
    long repeat = 1;
    bool dump = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0) {
            dump = true;
        } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::strtol(argv[++i], nullptr, 10);
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: xlsx_load [--repeat N] [--dump] FILE...\n");
            return 2;
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (files.empty() || repeat < 1) {
        std::fprintf(stderr, "usage: xlsx_load [--repeat N] [--dump] FILE...\n");
        return 2;
    }
    qavo_vodoziv::loader::xlsx::OpenpyxlLoader loader;
    int failed = 0;
    for (long r = 0; r < repeat; ++r) {
        for (const std::string& file : files) {
            std::string line;
            try {
                qavo::support::Value elements = loader.load(file);
                if (!dump || r != 0) continue;
                for (auto& element : elements) element["metadata"].erase("loaded_datetime");
                qavo::support::pyjson::DumpOptions options;
                options.ensure_ascii = false;
                line = qavo::support::pyjson::dumps(elements, options);
            } catch (const std::exception& e) {
                if (r == 0) ++failed;
                if (!dump || r != 0) continue;
                line = std::string("error: ") + e.what();
            }
            std::printf("%s\t%s\n", file.c_str(), line.c_str());
        }
    }
    return failed == 0 ? 0 : 1;
}
