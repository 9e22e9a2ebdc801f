// The loader router: extensions, JSON kinds and content probes, one row per input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qavo_vodoziv/orx_router/loader_router.hpp"
#include "test_support.hpp"

namespace orx = qavo_vodoziv::orx_router;
using qavo::support::Value;

namespace {

// A 1x1 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xff\xff?"
    "\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    67);

// Builds a small RIFF WAVE file with a format chunk and 2048 zero bytes of data. It is written
// without an extension, so only a content probe can recognise it.
std::string wav() {
    std::string h = "RIFF";
    h += std::string("\x24\x08\0\0", 4) + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 20);
    h += "data" + std::string("\0\x08\0\0", 4) + std::string(2048, '\0');
    return h;
}

// Each test gets a fresh router and a fresh temporary directory, so written files never carry
// over.
class LoaderRouterTest : public ::testing::Test {
protected:
    orx::LoaderRouter router;
    qavo::testing::TempDir dir;

    // Creates parent directories so names such as "dir.pdf/noext" work. It writes in binary so
    // byte strings with embedded zeros and newlines land unchanged, and it returns the full path
    // for route.
    std::string write(const std::string& name, const std::string& body) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        std::ofstream(dir.file(name), std::ios::binary) << body;
        return dir.file(name);
    }
    std::string route(const std::string& source) { return router.route(Value(source))["loader_type"].get<std::string>(); }
};

// Video-host addresses match with or without a scheme and in any letter case. A longer host that
// only starts with the name, or a subdomain, does not match. Other web addresses, missing paths,
// the empty string and a directory named like a PDF all give uncategorized.
TEST_F(LoaderRouterTest, AddressesAndMissingPaths) {
    EXPECT_EQ(route("https://www.youtube.com/watch?v=x"), "audio_loader");
    EXPECT_EQ(route("YOUTU.BE/abc"), "audio_loader");
    EXPECT_EQ(route("youtube.com"), "audio_loader");
    EXPECT_EQ(route("https://youtube.com.example/x"), "uncategorized");
    EXPECT_EQ(route("https://music.youtube.com/x"), "uncategorized");
    EXPECT_EQ(route("https://example.com/report.pdf"), "uncategorized");
    EXPECT_EQ(route(dir.file("missing.pdf")), "uncategorized");
    EXPECT_EQ(route(""), "uncategorized");
    std::filesystem::create_directories(dir.file("folder.pdf"));
    EXPECT_EQ(route(dir.file("folder.pdf")), "uncategorized");
}

// Only the listed extensions decide. ".htm" is not HTML, a name that is only ".pdf" or ends in a
// dot has no extension, a directory's extension is ignored, and ".tar.gz" is unknown. These fall
// through to the content probes, which read the text, or the empty file, as text.
TEST_F(LoaderRouterTest, ExtensionsDecideWithoutReadingAndIgnoreLetterCase) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "pdf_loader"},   {"report.PDF", "pdf_loader"},  {"a.docx", "docx_loader"},
        {"a.pptx", "pptx_loader"},      {"a.xlsx", "xlsx_loader"},     {"a.html", "html_loader"},
        {"a.csv", "csv_loader"},        {"a.TSV", "csv_loader"},       {"a.psv", "csv_loader"},
        {"a.ssv", "csv_loader"},        {"page.htm", "txt_loader"},    {".pdf", "txt_loader"},
        {"name.", "txt_loader"},        {"noext", "txt_loader"},       {"dir.pdf/noext", "txt_loader"},
        {"a.tar.gz", "txt_loader"},     {"empty.bin", "txt_loader"},
    };
    for (const auto& [name, expected] : cases) {
        // Every file holds plain text: where the extension decides, the content does not matter.
        EXPECT_EQ(route(write(name, name == "empty.bin" ? "" : "plain text\n")), expected) << name;
    }
}

// The WAVE file has no extension and the PNG is named .bin, so the probes find both. Bytes that
// are neither text nor a known signature stay uncategorized.
TEST_F(LoaderRouterTest, ProbesInOrder) {
    EXPECT_EQ(route(write("sound", wav())), "audio_loader");
    EXPECT_EQ(route(write("picture.bin", kPng)), "image_loader");
    EXPECT_EQ(route(write("binary.dat", std::string("\xff\xfe\x00\x01\x80", 5))), "uncategorized");
}

// Needs the corpus only for the final check against a real MP3 file.
TEST_F(LoaderRouterTest, TextThatBeginsWithASignatureIsText) {
    QAVO_REQUIRE_CORPUS();
    // A signature counts only with the header that follows it in a real file.
    const std::string flac = "fLaC" + std::string("\0\0\0\x22", 4) + std::string(34, '\x10');
    const std::string id3 = "ID3" + std::string("\x03\0\0\0\0\x01\x7f", 7) + std::string(300, '\0');
    const std::string gif = "GIF89a" + std::string("\x01\0\x01\0\0\0\0", 7) + ",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;";
    const std::string mpeg = std::string("\xff\xfb\x90\0", 4) + std::string(413, '\x55');
    // Lines that open with an image or audio signature, such as P1, GIF89a, fLaC, ID3 or #!AMR,
    // followed by ordinary words are text. Only a signature followed by a well-formed header or
    // body counts as media.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"P1 is the first phase of the plan\nP2 follows.\n", "txt_loader"},
        {"P6 and P5 are the later phases.\n", "txt_loader"},
        {"P3\n# made by hand\nwidth 2\n", "txt_loader"},
        {"GIF89a looks better than PNG for this\n", "txt_loader"},
        {"#FIG 1 shows the plan\n", "txt_loader"},
        {"SIMPLE  = a keyword of the header\n", "txt_loader"},
        {"fLaC is a format name\n", "txt_loader"},
        {"ID3 tags are read first\n", "txt_loader"},
        {"#!AMR is a line of a note\n", "txt_loader"},
        {"P1\n2 2\n0 1\n1 0\n", "image_loader"},
        {"P2 # a comment\n 3 1 255\n0 128 255\n", "image_loader"},
        {"P5\n1 1\n255\n\x80", "image_loader"},
        {gif, "image_loader"},
        {flac, "audio_loader"},
        {id3, "audio_loader"},
        {"#!AMR\n" + std::string(40, '\x3c'), "audio_loader"},
        // MPEG audio frames, two of 417 bytes; a UTF-16 text, whose byte-order mark reads as a
        // frame header, is no audio (nor UTF-8 text).
        {mpeg + mpeg, "audio_loader"},
        {std::string("\xff\xfeU\0n\0i\0c\0o\0d\0e\0 \0t\0e\0x\0t\0\n\0", 28) + std::string(600, 'x'), "uncategorized"},
    };
    // Each body is written without an extension, so the probes alone decide. The index keeps the
    // file names distinct.
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [body, expected] = cases[i];
        EXPECT_EQ(route(write("file" + std::to_string(i), body)), expected) << body;
    }
    EXPECT_EQ(route(qavo::testing::corpus_file("media/docling_sample_10s.mp3")), "audio_loader");
}

TEST_F(LoaderRouterTest, JsonKinds) {
    const std::string element = R"({"text": "x", "metadata": {"source": "s", "source_type": "pdf", "loaded_datetime": "d"}})";
    // Each JSON kind needs its whole set of keys with the right value types, and one missing or
    // mistyped key drops to txt_loader. A scrape's content must be a non-empty list of objects,
    // and paged data needs total_items and a list source_integrity, though extra keys are allowed.
    // fetched_at must be a string. A document needs a body with content, or some tab whose
    // documentTab has body content. HTML needs string content and the exact lower-case "html"
    // source type.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"brasko_scrape_result": {"content": [{}]}, "element_metadata": {}, "data": [],
            "metadata": {"page":1,"page_size":1,"total_items":1,"total_pages":1,"source_integrity":[]}})",
         "brasko_scrape_json_loader"},
        {R"({"brasko_scrape_result": {"content": []}, "element_metadata": {}})", "txt_loader"},
        {R"({"brasko_scrape_result": {"content": [1]}, "element_metadata": {}})", "txt_loader"},
        {R"({"data": [], "metadata": {"page":1,"page_size":1,"total_items":1,"total_pages":1,"source_integrity":[],"x":1}})",
         "brasko_json_loader"},
        {R"({"data": [], "metadata": {"page":1,"page_size":1,"total_pages":1,"source_integrity":[]}})", "txt_loader"},
        {R"({"data": [], "metadata": {"page":1,"page_size":1,"total_items":1,"total_pages":1,"source_integrity":{}}})",
         "txt_loader"},
        {R"({"source": "s", "metadata": {}, "markdown": null, "json": null, "html": null, "fetched_at": "t"})",
         "keldo_json_loader"},
        {R"({"source": "s", "metadata": {}, "markdown": null, "json": null, "html": null, "fetched_at": 1})", "txt_loader"},
        {R"({"documentId": null, "body": {"content": []}})", "google_docs_loader"},
        {R"({"documentId": "d", "tabs": [{}, {"documentTab": {"body": {"content": [1]}}}]})", "google_docs_loader"},
        {R"({"documentId": "d", "tabs": null})", "txt_loader"},
        {R"({"documentId": "d", "tabs": [{"documentTab": null}, {"documentTab": []}, 3]})", "txt_loader"},
        {R"({"content": "<p>x</p>", "element_metadata": {"source_type": "html"}})", "html_loader"},
        {R"({"content": null, "element_metadata": {"source_type": "html"}})", "txt_loader"},
        {R"({"content": "x", "element_metadata": {"source_type": "HTML"}})", "txt_loader"},
        {"[]", "json_elements_loader"},
        {"[" + element + "]", "json_elements_loader"},
        {R"([{"text": "x"}])", "txt_loader"},
        {R"("text")", "txt_loader"},
        {"3", "txt_loader"},
        {"null", "txt_loader"},
        {"not json", "txt_loader"},
        {"\xEF\xBB\xBF[]", "txt_loader"},
        {"\xff\xfe[]", "txt_loader"},
    };
    // The running index gives each case its own ".json" file name.
    int i = 0;
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(route(write("f" + std::to_string(i++) + ".json", body)), expected) << body;
    }
    // ".JSON" is no JSON extension for the router: the probes decide, and text is text.
    EXPECT_EQ(route(write("upper.JSON", "[]")), "txt_loader");
    EXPECT_EQ(route(write("page.JSON", R"({"content": "<p>x</p>", "element_metadata": {"source_type": "html"}})")),
              "txt_loader");
}

}  // namespace
