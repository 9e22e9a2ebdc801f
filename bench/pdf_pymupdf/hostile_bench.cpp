// Time and memory of the PDF loaders on the small hostile files of the bad-input probe,
// written here: each must end quickly, in an error naming the limit or in its elements.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qavo_vodoziv/loader/pdf/pdf_page_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pdfminer_loader.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "test_support.hpp"

using qavo::testing::raw_pdf;
using qavo::testing::pdf_stream;

namespace {

using qavo_vodoziv::loader::BaseLoader;
namespace pdf = qavo_vodoziv::loader::pdf;



// The references here take each object's number to be its place in the list given to raw_pdf,
// counting from 1. The catalog is object 1 and points at the page tree as object 2, and the
// one-page tree lists object 3, so every builder's third object must be its page.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kOnePage = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
const std::string kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

// Forms calling the next one four times, twelve deep (3.7 KB).
std::string fanned_out_forms() {
    // Objects 1 to 5: page 3 uses font 4 and runs content stream 5, which draws form 6 once.
    std::vector<std::string> o = {kCatalog, kOnePage,
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R "
                                  "/Resources << /Font << /F1 4 0 R >> /XObject << /X 6 0 R >> >> >>",
                                  kFont, pdf_stream("", "/X Do")};
    // Level l becomes object 6 + l and draws object 7 + l four times. Eleven fan-outs lie above
    // the last level (object 17), so its text is reached 4^11 = 4,194,304 times from one short
    // file.
    for (int l = 0; l < 12; ++l) {
        // Only the last level carries the font and shows text, so the chain ends there.
        const bool last = l == 11;
        o.push_back(pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources " +
                               (last ? std::string("<< /Font << /F1 4 0 R >> >>")
                                     : "<< /XObject << /X " + std::to_string(7 + l) + " 0 R >> >>"),
                           last ? "BT /F1 12 Tf 100 100 Td (Hi) Tj ET" : "/X Do /X Do /X Do /X Do"));
    }
    return raw_pdf(o);
}

// Eight references to one blank page of 14,400 points square.
std::string huge_pages() {
    // Kids names object 3 eight times and Count agrees. Each page is 14,400 points, 200 inches, a
    // side, so the cost comes from the page size and not from the file's bytes.
    return raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R 3 0 R 3 0 R 3 0 R 3 0 R 3 0 R 3 0 R 3 0 R] /Count 8 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] >>"});
}

// One 1000 x 1000 gray picture drawn 400 times.
std::string one_image_400_draws() {
    // One million 8-bit samples. The i * 7 pattern (wrapping at 256) keeps the picture from being
    // a single flat gray.
    std::string pixels(1000u * 1000u, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7);
    std::string content;
    // Lays the 400 draws out as 20 columns by 20 rows, each scaled to 25 points. For example, i =
    // 399 gives x = 20 + 19 * 28 = 552 and y = 20 + 19 * 36 = 704, still on the 612 x 792 page.
    for (int i = 0; i < 400; ++i)
        content += "q 25 0 0 25 " + std::to_string(20 + (i % 20) * 28) + " " + std::to_string(20 + (i / 20) * 36) +
                   " cm /I Do Q\n";
    return raw_pdf({kCatalog, kOnePage,
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /XObject << /I 5 0 R >> >> >>",
                    pdf_stream("", content),
                    pdf_stream("/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8",
                           pixels)});
}

// 4000 lines of 36 characters drawn over one another (250 KB).
std::string dense_overlapping_text() {
    std::string content = "BT /F1 12 Tf\n";
    // The longest line is 64 bytes (x 51.8, y 400.8), so 96 leaves room.
    char buf[96];
    for (int l = 0; l < 4000; ++l) {
        // x takes 7 values between 50 and 51.8 and y takes 5 between 400 and 400.8, so all 4000
        // lines fall within about two points of each other.
        std::snprintf(buf, sizeof buf, "1 0 0 1 %g %g Tm (ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij) Tj\n",
                      50 + (l % 7) * 0.3, 400 + (l % 5) * 0.2);
        content += buf;
    }
    content += "ET";
    return raw_pdf({kCatalog, kOnePage,
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /Font << /F1 5 0 R >> >> >>",
                    pdf_stream("", content), kFont});
}

// A page tree declaring 2,147,483,647 pages over one.
std::string declared_count() {
    // Count claims 2,147,483,647 pages while Kids holds only object 3.
    return raw_pdf({kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                    "/Resources << /Font << /F1 5 0 R >> >> >>",
                    pdf_stream("", "BT /F1 12 Tf 100 700 Td (Hello) Tj ET"), kFont});
}

template <class Loader>
void run(benchmark::State& state, const std::string& name, std::string (*make)()) {
    const std::string path = (std::filesystem::temp_directory_path() / ("qavo-hostile-" + name + ".pdf")).string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the first load.
    std::ofstream(path, std::ios::binary) << make();
    Loader loader;
    long long elements = 0, errors = 0;
    // Exceptions are counted and swallowed, so a loader that stops on a limit still finishes the
    // benchmark. elements keeps the count from the last load that succeeded.
    for (auto _ : state) {
        try {
            elements = static_cast<long long>(loader.load(path).size());
        } catch (const std::exception&) {
            ++errors;  // the limit's error: what the file gets
        }
    }
    // The file is removed only after timing. An exception other than std::exception would leave it
    // in the temp folder.
    std::filesystem::remove(path);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["errors"] = static_cast<double>(errors);
    // ru_maxrss is in kilobytes on Linux and covers the whole process since it started. A
    // benchmark that runs later reports at least any earlier peak.
    state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_FannedOutForms_PyMuPDF(benchmark::State& s) { run<pdf::PyMuPDFLoader>(s, "fan", fanned_out_forms); }
void BM_FannedOutForms_PDFMiner(benchmark::State& s) { run<pdf::PDFMinerLoader>(s, "fan", fanned_out_forms); }
void BM_HugePages_PDFPage(benchmark::State& s) { run<pdf::PDFPageLoader>(s, "huge", huge_pages); }
void BM_OneImage400Draws_PyMuPDF(benchmark::State& s) { run<pdf::PyMuPDFLoader>(s, "image", one_image_400_draws); }
void BM_DenseOverlappingText_PDFMiner(benchmark::State& s) { run<pdf::PDFMinerLoader>(s, "dense", dense_overlapping_text); }
void BM_DeclaredCount_PDFPage(benchmark::State& s) { run<pdf::PDFPageLoader>(s, "count", declared_count); }

// The fanned-out forms are loaded exactly once per loader. The other cases let the library pick
// the iteration count.
BENCHMARK(BM_FannedOutForms_PyMuPDF)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FannedOutForms_PDFMiner)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HugePages_PDFPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneImage400Draws_PyMuPDF)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseOverlappingText_PDFMiner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeclaredCount_PDFPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
