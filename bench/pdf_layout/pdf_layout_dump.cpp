// Runs one of the layout loaders on PDF files and prints the texts of its elements as JSON
// lines ({"file", "seconds", "pages", "texts"}), for side-by-side runs against pdfminer.six.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>

#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/detail/pdf_objects.hpp"
#include "support/json/pyjson.hpp"

using namespace qavo_vodoziv::loader::pdf;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pdf_layout_dump paragraphs|words <file.pdf>...\n");
        return 2;
    }
    const std::string mode = argv[1];
    // QAVO_REPEAT=n: load each file n times and report the fastest run (warm caches).
    const char* repeat_env = std::getenv("QAVO_REPEAT");
    const int repeat = repeat_env ? std::max(1, std::atoi(repeat_env)) : 1;
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        qavo::support::Value line = qavo::support::Value::object();
        line["file"] = path;
        try {
            qavo::support::Value got;
            double seconds = 1e300;
            for (int r = 0; r < repeat; ++r) {
                auto start = std::chrono::steady_clock::now();
                got = mode == "words" ? PDFMinerWordLoader().load(path) : PDFMinerLoader().load(path);
                seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            line["seconds"] = seconds;
            line["pages"] = detail::pdf_page_count(path);
            qavo::support::Value texts = qavo::support::Value::array();
            // QAVO_DUMP_ELEMENTS=1: whole element maps (minus the load time stamp), for
            // byte-for-byte comparisons of the loaders' output.
            const bool whole = std::getenv("QAVO_DUMP_ELEMENTS") != nullptr;
            for (auto e : got) {
                if (whole) {
                    e["metadata"].erase("loaded_datetime");
                    texts.push_back(e);
                } else {
                    texts.push_back(qavo::support::Value::array({e["text"], e["metadata"]["page_number"]}));
                }
            }
            line["texts"] = texts;
        } catch (const std::exception& e) {
            line["error"] = e.what();
        }
        std::cout << qavo::support::pyjson::dumps(line) << "\n";
    }
    return 0;
}
