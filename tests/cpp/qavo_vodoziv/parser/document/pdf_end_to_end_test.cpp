// A real document through the PDF text loader and the PDF parser: running heads with their page
// numbers, the print-shop line at the foot of every page and small print are recognised.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "qavo_vodoziv/parser/document/pdf_parser.hpp"
#include "test_support.hpp"

namespace {

using qavo::support::Kwargs;
using qavo::support::Value;

TEST(PDFParserEndToEnd, FederalRegisterHeadsPageNumbersAndFootnotes) {
    QAVO_REQUIRE_CORPUS();
    std::string path = qavo::testing::corpus_file("pdf/pdfplumber_federal-register-2020-17221.pdf");
    ASSERT_FALSE(path.empty());
    Value loaded = qavo_vodoziv::loader::pdf::PyMuPDFLoader().load(path, Value::array(), Kwargs());
    Value parsed = qavo_vodoziv::parser::document::PDFParser().parse(loaded, Kwargs());
    ASSERT_EQ(parsed.size(), loaded.size());

    std::map<int, std::vector<std::string>> headers, footers;
    std::set<int> pages, pages_with_footnotes;
    size_t footnotes = 0, paragraphs = 0;
    for (const auto& e : parsed) {
        int page = e["metadata"]["page_number"].get<int>();
        pages.insert(page);
        const auto& structure = e["structure"].get_ref<const std::string&>();
        const auto& text = e["text"].get_ref<const std::string&>();
        if (structure == "header") headers[page].push_back(text);
        if (structure == "footer") footers[page].push_back(text);
        if (structure == "footnote") ++footnotes, pages_with_footnotes.insert(page);
        if (structure == "paragraph") ++paragraphs;
    }
    ASSERT_GE(pages.size(), 10u);
    for (int page : pages) {
        // The running head carries the printed page number (47698 on the first page).
        const std::string number = std::to_string(47697 + page);
        bool found = false;
        for (const auto& text : headers[page]) found = found || text.rfind(number, 0) == 0;
        EXPECT_TRUE(found) << "page " << page << " has no running head with " << number;
        if (page > 1) {
            bool running = false;
            for (const auto& text : headers[page]) running = running || text.find("Federal Register / Vol. 85") != std::string::npos;
            EXPECT_TRUE(running) << "page " << page;
        }
        bool print_line = false;
        for (const auto& text : footers[page]) print_line = print_line || text.rfind("VerDate", 0) == 0;
        EXPECT_TRUE(print_line) << "page " << page << " has no foot line";
    }
    EXPECT_GT(footnotes, 0u);
    EXPECT_GE(pages_with_footnotes.size(), 5u);
    EXPECT_GT(paragraphs, 3 * footnotes);  // the body stays body text
    // The masthead, the first bold face larger than the body text, is the title style.
    bool titled = false;
    for (const auto& e : parsed) {
        if (e["structure"] != "title") continue;
        titled = true;
        EXPECT_EQ(e["metadata"]["page_number"], 1);
        EXPECT_NE(e["text"].get<std::string>().find("Proposed Rules"), std::string::npos);
        break;
    }
    EXPECT_TRUE(titled);
}

}  // namespace
