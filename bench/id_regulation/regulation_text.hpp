// Regulation texts for the benchmarks: a corpus law loaded with PyMuPDFLoader, grown to size.
#pragma once

#include <string>

namespace qavo_bench {

/// The joined element texts of one corpus regulation PDF and its page count.
struct RegulationText {
    std::string text;
    int pages = 0;
};
RegulationText load_regulation(const std::string& corpus_relative);

/// A law of about `pages` pages: the heading and closing of the loaded law around its body
/// repeated as often as needed.
RegulationText grow_to_pages(const RegulationText& law, int pages);

}  // namespace qavo_bench
