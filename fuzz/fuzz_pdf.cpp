// Fuzz target: PDF bytes through the MuPDF text loader and the layout (pdfminer-style) loader.
#include "fuzz_common.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = qavo::fuzz::write_input(data, size, "input.pdf");
    qavo::fuzz::expect_only_library_errors([&] { qavo_vodoziv::loader::pdf::PyMuPDFLoader().load(path); });
    qavo::fuzz::expect_only_library_errors([&] { qavo_vodoziv::loader::pdf::PDFMinerLoader().load(path); });
    return 0;
}
