// The corpus PDFs the MuPDF loader benchmarks read, and loader construction by name.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/pdf_page_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_span_loader.hpp"

namespace bench_pymupdf {

// Paths are relative to the corpus folder, which pymupdf_bench puts in front; each timed pass
// loads them in this order.
inline const std::vector<std::string> kFiles = {
    "regulation_pdf/Perba_BAPETEN_2_2025_Keselamatan_Radiasi_Gauging.pdf",
    "regulation_pdf/Pergub_Bali_2_2021_Perubahan_Pergub_58_2019.pdf",
    "regulation_pdf/POJK_13_2024_Transparansi_Suku_Bunga_Dasar_Kredit.pdf",
    "regulation_pdf/Permenkominfo_14_2021_Perubahan.pdf",
    "pdf/pdfplumber_federal-register-2020-17221.pdf",
    "pdf/docling_redp5110_sampled.pdf",
    "pdf/pymupdf_chinese-tables.pdf",
    "pdf/icdar2013_us-012.pdf",
};

// Builds a fresh loader from its exact, case-sensitive class name, so a benchmark or command line
// can pick the loader with a string.
inline std::shared_ptr<qavo_vodoziv::loader::BaseLoader> make_loader(const std::string& name) {
    using namespace qavo_vodoziv::loader::pdf;
    if (name == "PyMuPDFLoader") return std::make_shared<PyMuPDFLoader>();
    if (name == "PyMuPDFSpanLoader") return std::make_shared<PyMuPDFSpanLoader>();
    // The page loader is the only one built with an argument, the 150 that pymupdf_bench's
    // BM_PDFPageLoader150 is named for.
    if (name == "PDFPageLoader") return std::make_shared<PDFPageLoader>(150);
    // Any other name throws, so pymupdf_time stops on a misspelt loader before it times anything.
    throw std::invalid_argument("unknown loader " + name);
}

}  // namespace bench_pymupdf
