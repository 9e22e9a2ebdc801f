// Every picture the PDF loader answers for the corpus PDFs decodes to the pixels recorded in
// tests/fixtures/pdf_pictures/pixels.tsv (size, samples per pixel and a digest of the samples,
// with the picture's page and box), whatever bytes its encoding takes.
// QAVO_WRITE_PICTURE_PIXELS=<file> writes that record from the current loader instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_fixture.hpp"
#include "qavo_vodoziv/loader/pdf/detail/mupdf.hpp"
#include "qavo_vodoziv/loader/pdf/pymupdf_loader.hpp"
#include "support/ids/ids.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::loader::pdf {
namespace {

using detail::call;
using qavo::support::Kwargs;
using qavo::support::Value;

const char* const kFolders[] = {"pdf", "regulation_pdf", "regulation_pdf_more"};

std::string record_path() { return qavo::testing::source_dir() + "/tests/fixtures/pdf_pictures/pixels.tsv"; }

// "w h n digest" of a picture's decoded samples (rows without padding).
std::string pixel_digest(const std::string& bytes) {
    detail::Context ctx;
    const detail::PixmapHandle pix = testing::engine_pixmap(ctx, testing::engine_image(ctx, bytes).get());
    qavo::support::ids::Sha256 digest;
    for (int y = 0; y < pix->h; ++y)
        digest.update(std::string_view(reinterpret_cast<const char*>(pix->samples) + static_cast<std::ptrdiff_t>(y) * pix->stride,
                                       static_cast<size_t>(pix->w) * pix->n));
    return std::to_string(pix->w) + "\t" + std::to_string(pix->h) + "\t" + std::to_string(pix->n) + "\t" +
           digest.hex_digest();
}

// One line per picture element of the file, in element order: file, page, box, pixels.
std::vector<std::string> picture_lines(const std::string& relative) {
    const std::string path = qavo::testing::corpus_dir() + "/" + relative;
    Value elements;
    try {
        elements = PyMuPDFLoader().load(path, Value(), Kwargs());
    } catch (const std::exception&) {
        return {};  // encrypted or damaged samples answer no pictures
    }
    std::vector<std::string> out;
    for (const Value& e : elements) {
        const Value& md = e["metadata"];
        if (!md.contains("media")) continue;
        const std::string bytes = qavo::support::ids::base64_decode(md["media"][0]["media_content"].get<std::string>());
        out.push_back(relative + "\t" + std::to_string(md["page_number"].get<int>()) + "\t" + md["coordinates"].dump() +
                      "\t" + pixel_digest(bytes));
    }
    return out;
}

std::vector<std::string> corpus_pdfs() {
    std::vector<std::string> out;
    for (const char* folder : kFolders)
        for (const std::string& name : qavo::testing::corpus_files(folder, ".pdf")) out.push_back(std::string(folder) + "/" + name);
    return out;
}

TEST(CorpusPictures, DecodeToTheRecordedPixels) {
    QAVO_REQUIRE_CORPUS();
    if (const char* target = std::getenv("QAVO_WRITE_PICTURE_PIXELS")) {
        std::ofstream out(target);
        for (const std::string& file : corpus_pdfs())
            for (const std::string& line : picture_lines(file)) out << line << "\n";
        GTEST_SKIP() << "record written to " << target;
    }
    std::ifstream in(record_path());
    ASSERT_TRUE(in) << record_path();
    std::map<std::string, std::vector<std::string>> recorded;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) recorded[line.substr(0, line.find('\t'))].push_back(line);
    ASSERT_GE(recorded.size(), 10u);
    size_t pictures = 0;
    for (const auto& [file, lines] : recorded) {
        SCOPED_TRACE(file);
        const std::vector<std::string> ours = picture_lines(file);
        ASSERT_EQ(ours.size(), lines.size());
        for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], lines[i]) << "picture " << i;
        pictures += ours.size();
    }
    EXPECT_GE(pictures, 100u);
}

}  // namespace
}  // namespace qavo_vodoziv::loader::pdf
