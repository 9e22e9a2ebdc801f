// Loads a corpus regulation as the parser would see its text, and repeats its body to size.
#include "regulation_text.hpp"

#include <cstdlib>
#include <stdexcept>

#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"

namespace qavo_bench {

// The corpus root is QAVO_CORPUS_DIR when set, else QAVO_CORPUS_DEFAULT. Element texts are joined,
// and the page count is the highest integer page_number in the metadata. Throws when the joined
// text is empty.
RegulationText load_regulation(const std::string& corpus_relative) {
    const char* env = std::getenv("QAVO_CORPUS_DIR");
    std::string path = std::string(env ? env : QAVO_CORPUS_DEFAULT) + "/" + corpus_relative;
    qavo_vodoziv::loader::pdf::PyMuPDFLoader loader;
    auto elements = loader.load(path);
    RegulationText out;
    int last_page = -1;
    for (const auto& e : elements) {
        // The separator goes only between elements, so the text never starts with a newline.
        if (!out.text.empty()) out.text += "\n";
        out.text += e.value("text", "");
        const auto& meta = e.value("metadata", qavo::support::Value::object());
        if (meta.contains("page_number") && meta["page_number"].is_number_integer())
            last_page = std::max(last_page, meta["page_number"].get<int>());
    }
    if (out.text.empty()) throw std::runtime_error("no text in " + path);
    // When no element carries a positive page_number (last_page stays -1 or is 0), the law counts
    // as one page.
    out.pages = last_page > 0 ? last_page : 1;
    return out;
}

RegulationText grow_to_pages(const RegulationText& law, int pages) {
    // Heading: the first tenth; closing: the last tenth; the body between is repeated.
    size_t n = law.text.size();
    // The heading ends at the first newline at or after 10% of the bytes, and the closing starts
    // at the last newline at or before 90%. Both cuts fall on line boundaries, and the body keeps
    // the newline at head_end.
    size_t head_end = law.text.find('\n', n / 10);
    size_t tail_start = law.text.rfind('\n', n - n / 10);
    if (head_end == std::string::npos || tail_start == std::string::npos || tail_start <= head_end)
        throw std::runtime_error("text too short to grow");
    std::string head = law.text.substr(0, head_end), body = law.text.substr(head_end, tail_start - head_end),
                tail = law.text.substr(tail_start);
    // The body's page share is estimated from its byte share. Example: 20 pages with a body of 80%
    // of the bytes gives body_pages 16, and total starts at 4.
    double body_pages = law.pages * static_cast<double>(body.size()) / static_cast<double>(n);
    RegulationText out;
    out.text = head;
    double total = law.pages - body_pages;
    // A body is added while the result stays within half a body of the target. For 4 + 16k toward
    // 200, the loop runs while total + 16 <= 208, so it adds 12 bodies and ends at total 196.
    while (total + body_pages <= pages + body_pages / 2) {
        out.text += body;
        total += body_pages;
    }
    out.text += tail;
    out.pages = static_cast<int>(total + 0.5);
    return out;
}

}  // namespace qavo_bench
