// One load from C++ for the memory benchmark (driven by element_memory_bench.py): prints the
// element count and the process's peak resident KiB (Linux), taken with the elements in hand.
// Usage: element_memory_bench txt|python_docx|docx2python <path> load|read
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/txt/txt_loader.hpp"

namespace loader = qavo_vodoziv::loader;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s txt|python_docx|docx2python <path> load|read\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1], path = argv[2];
    std::unique_ptr<loader::BaseLoader> l;
    if (kind == "txt") l = std::make_unique<loader::txt::TXTLoader>();
    else if (kind == "python_docx") l = std::make_unique<loader::docx::PythonDOCXLoader>();
    else if (kind == "docx2python") l = std::make_unique<loader::docx::DOCX2PythonLoader>();
    else return 2;
    {
        // The baseline reads the input too, as the Python side does.
        std::ifstream in(path, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    qavo::support::Value elements = std::strcmp(argv[3], "load") == 0 ? l->load(path) : qavo::support::Value::array();
    // The process's own high-water mark (ru_maxrss would count the parent's size at the fork).
    std::ifstream status("/proc/self/status");
    std::string word, peak_kib = "0";
    while (status >> word)
        if (word == "VmHWM:" && status >> peak_kib) break;
    std::printf("%zu %s\n", elements.size(), peak_kib.c_str());
    std::fflush(stdout);
    // Leave without taking the list apart: only the load is measured.
    std::_Exit(0);
}
