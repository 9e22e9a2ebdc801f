// The unoserver converter against the real unoserver over headless LibreOffice (started once
// per test run by the ctest fixture).
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "real_server.hpp"
#include "qavo_vodoziv/converter/exceptions.hpp"
#include "qavo_vodoziv/converter/unoserver_doc_to_docx_converter.hpp"
#include "qavo_vodoziv/loader/docx/docx2python_loader.hpp"
#include "test_support.hpp"

namespace cv = qavo_vodoziv::converter;
using qavo::testing::TempDir;

namespace {

// The host and port of the running service, taken from its URL.
struct Service {
    std::string host;
    int port = 0;
};

Service service_of(const std::string& url) {
    const std::string rest = url.substr(url.find("://") + 3);
    const auto colon = rest.rfind(':');
    return {rest.substr(0, colon), std::stoi(rest.substr(colon + 1))};
}

/// A DOCX of two paragraphs, zipped from inline XML.
std::string write_docx(const std::string& path, const std::string& first, const std::string& second) {
    // The three parts form a minimal package: the content types, the root relationship pointing at
    // word/document.xml, and a body of two paragraphs; first and second go in unescaped, so they
    // must not contain XML special characters.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
         R"(</Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
         R"(</Relationships>)"},
        {"word/document.xml",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
         "<w:p><w:r><w:t>" + first + "</w:t></w:r></w:p><w:p><w:r><w:t>" + second + "</w:t></w:r></w:p>"
         "</w:body></w:document>"},
    };
    int err = 0;
    // ZIP_TRUNCATE replaces any existing file at the path.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (z == nullptr) throw std::runtime_error("zip_open failed");
    for (const auto& [name, text] : parts)
        zip_file_add(z, name.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), ZIP_FL_OVERWRITE);
    if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
    return path;
}

// Reads up to n bytes; a shorter file gives a shorter string because the result is cut to
// gcount().
std::string head_of(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

}  // namespace

TEST(UnoserverRealService, ADocxThroughPdfAndBackKeepsItsText) {
    QAVO_REAL_SERVER(url, "unoserver");
    const Service s = service_of(url);
    TempDir dir;
    const std::string docx = write_docx(dir.file("memo.docx"), "Gatekeeping keeps the text.", "Second paragraph, intact.");

    // There by bytes, back by paths (the service shares this machine's file system).
    const std::string pdf = cv::UnoserverConverter(s.host, s.port, "pdf").convert(docx, dir.file("pdf"));
    EXPECT_EQ(pdf, dir.file("pdf") + "/memo.pdf");
    // A PDF starts with the bytes "%PDF-".
    EXPECT_EQ(head_of(pdf, 5), "%PDF-");

    // The Writer import filter is needed here; without it the PDF fails with "Could not load
    // document", as the first case of the next test shows.
    cv::UnoserverDocToDocxConverter back(s.host, s.port, cv::UnoserverHostLocation::LOCAL, 120.0, "writer_pdf_import");
    const std::string again = back.convert(pdf, dir.file("docx"));
    EXPECT_EQ(again, dir.file("docx") + "/memo.docx");

    // Only containment is checked, so extra elements or line breaks added by the round trip do not
    // fail the test.
    const auto elements = qavo_vodoziv::loader::docx::DOCX2PythonLoader().load(again);
    std::string text;
    for (const auto& e : elements) text += e.at("text").get<std::string>() + "\n";
    EXPECT_NE(text.find("Gatekeeping keeps the text."), std::string::npos) << text;
    EXPECT_NE(text.find("Second paragraph, intact."), std::string::npos) << text;
}

TEST(UnoserverRealService, WhatTheServiceRefusesIsAConversionError) {
    QAVO_REAL_SERVER(url, "unoserver");
    const Service s = service_of(url);
    TempDir dir;
    const std::string docx = write_docx(dir.file("memo.docx"), "One.", "Two.");
    // The PDF is written into the folder root, which leaves "out" for the refusal cases below.
    const std::string pdf = cv::UnoserverConverter(s.host, s.port, "pdf").convert(docx, dir.path());

    struct Case {
        std::string source, convert_to;
        std::optional<std::string> input_filter;
        std::string text;
    };
    // Each case fails in a different step of the service; only the quoted fragment of its error is
    // searched for.
    const std::vector<Case> cases = {
        // LibreOffice reads a PDF as a drawing unless told to import it into Writer.
        {pdf, "docx", std::nullopt, "Could not load document"},
        {docx, "nosuchext", std::nullopt, "Unknown export file type"},
        {docx, "pdf", "no_such_filter", "Unknown import filter: no_such_filter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The six-argument constructor is used to pass the import filter; std::nullopt leaves the
        // choice to the service.
        cv::UnoserverConverter converter(s.host, s.port, c.convert_to, cv::UnoserverHostLocation::REMOTE, 120.0,
                                         c.input_filter);
        try {
            converter.convert(c.source, dir.file("out"));
            ADD_FAILURE() << "the service converted it";
        } catch (const cv::ConversionError& e) {
            // The message starts with the converter's own prefix and then carries the service's
            // text.
            EXPECT_EQ(e.message().rfind("Failed to convert " + c.source + ": ", 0), 0u) << e.message();
            EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
        }
        // is_empty throws on a missing path, so the output folder exists after the failure but
        // holds neither a temporary file nor a result.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("out")));
    }
}
