// Fuzz target: zip packages through the DOCX, XLSX and PPTX loaders (each input to all).
#include "fuzz_common.hpp"
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "qavo_vodoziv/loader/docx/python_docx_loader.hpp"
#include "qavo_vodoziv/loader/pptx/python_pptx_loader.hpp"
#include "qavo_vodoziv/loader/xlsx/openpyxl_loader.hpp"

namespace loader = qavo_vodoziv::loader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Limits low enough that a mutated size field cannot take the machine's memory.
    const std::string docx = qavo::fuzz::write_input(data, size, "input.docx");
    qavo::fuzz::expect_only_library_errors([&] { loader::docx::PythonDOCXLoader().load(docx); });
    qavo::fuzz::expect_only_library_errors([&] { loader::docx::DOCX2PythonLoader(true, 64 << 20).load(docx); });
    const std::string xlsx = qavo::fuzz::write_input(data, size, "input.xlsx");
    qavo::fuzz::expect_only_library_errors([&] { loader::xlsx::OpenpyxlLoader(1'000'000, 64 << 20).load(xlsx); });
    const std::string pptx = qavo::fuzz::write_input(data, size, "input.pptx");
    qavo::fuzz::expect_only_library_errors([&] { loader::pptx::PythonPPTXLoader(true, 64 << 20).load(pptx); });
    return 0;
}
