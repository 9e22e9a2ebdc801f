// The converter and parser routers: tables of inputs and their routes.
#include <gtest/gtest.h>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/orx_router/converter_router.hpp"
#include "qavo_vodoziv/orx_router/downloader_router.hpp"
#include "qavo_vodoziv/orx_router/parser_router.hpp"
#include "test_support.hpp"

namespace orx = qavo_vodoziv::orx_router;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

// Registers a log sink on construction and removes it on destruction, so a capture sees only the
// records logged while it exists. The sink keeps this pointer, so a capture stays in one place for
// its whole scope.
struct LogCapture {
    std::vector<qavo::platform::qavo_core::LogRecord> records;
    int id;
    LogCapture() {
        id = qavo::platform::qavo_core::LoggerManager().add_sink([this](const auto& r) { records.push_back(r); });
    }
    ~LogCapture() { qavo::platform::qavo_core::LoggerManager().remove_sink(id); }
    // rfind from position 0 returning 0 is a starts-with test on each message.
    bool has(const std::string& prefix) const {
        for (const auto& r : records)
            if (r.message.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

// A minimal valid element with no structure key. Its source_type is the only field the parser
// router reads.
Value element(const std::string& source_type) {
    return Value{{"text", "x"}, {"metadata", {{"source", "s"}, {"source_type", source_type}, {"loaded_datetime", "d"}}}};
}

}  // namespace

// Only the last extension counts, lower-cased, and only doc, xls and xlsb have routes. Both slash
// kinds end a path part. A name that is only a dot extension, such as ".xls" or "..doc", has none,
// while ".backup.xls" keeps xls. A trailing space, a query string or a final dot spoils the
// extension.
TEST(ConverterRouter, RoutesByTheLowerCasedLastExtension) {
    orx::ConverterRouter router;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Q1.DOC", "doc"},          {"budget.XLSB", "xlsb"},        {"ledger.Xls", "xls"},
        {"C:\\Reports\\Q1.DOC", "doc"}, {"report.docx", "uncategorized"}, {"README", "uncategorized"},
        {"archive.tar.xls", "xls"}, {"report.xls.bak", "uncategorized"}, {".xls", "uncategorized"},
        {"..doc", "uncategorized"}, {".backup.xls", "xls"},         {"old.doc/notes", "uncategorized"},
        {"old.doc\\notes", "uncategorized"}, {"report.doc ", "uncategorized"}, {"report.doc?id=7", "uncategorized"},
        {"report.", "uncategorized"},
    };
    for (const auto& [source, expected] : cases) {
        EXPECT_EQ(router.route(source), (Value{{"converter_type", expected}})) << source;
    }
    // A final dot yields "." as the extension, and that matches no route.
    EXPECT_EQ(orx::ConverterRouter::_get_extension("report."), ".");
}

// Only the first element's source_type decides, and it must match a known name exactly, in lower
// case. Unknown types are uncategorized quietly, with no "Invalid" warning.
TEST(ParserRouter, RoutesByTheFirstElementsSourceType) {
    orx::ParserRouter router;
    auto route = [&](const Value& v) { return router.route(v)["parser_type"].get<std::string>(); };
    EXPECT_EQ(route(Value::array({element("pdf")})), "pdf_parser");
    EXPECT_EQ(route(Value::array({element("docx"), element("pdf"), element("xlsx")})), "docx_parser");
    EXPECT_EQ(route(Value::array({element("google_docs")})), "google_docs_parser");
    for (const char* other : {"brasko", "keldo", "PDF", "anything"}) {
        LogCapture log;
        EXPECT_EQ(route(Value::array({element(other)})), "uncategorized") << other;
        EXPECT_FALSE(log.has("Invalid")) << other;
    }
    // An element without a structure key still routes by its source type.
    Value no_structure = element("txt");
    EXPECT_EQ(route(Value::array({no_structure})), "txt_parser");
}

TEST(ParserRouter, UnusableDataIsLoggedAndUncategorized) {
    orx::ParserRouter router;
    qavo::testing::TempDir dir;
    Value third_without_metadata = Value::array({element("pdf"), element("pdf"), Value{{"text", "x"}}});
    // Each bad input is paired with the warning prefix it must log. A single element without
    // metadata makes the whole list invalid, and an empty object counts as empty. A string is
    // always taken as a path: a byte-order-marked file, non-JSON text, a missing file and even
    // inline JSON text all fail to load.
    const std::vector<std::pair<Value, std::string>> cases = {
        {third_without_metadata, "Invalid loaded elements structure: "},
        {Value::array(), "Loaded elements is empty."},
        {Value::object(), "Loaded elements is empty."},
        {Value{{"a", 1}}, "Invalid loaded elements structure: "},
        {Value(3), "Invalid loaded elements structure: "},
        {Value(nullptr), "Invalid loaded elements structure: "},
        {Value(qavo::testing::write_file(dir.file("empty.json"), "[]")), "Loaded elements is empty."},
        {Value(qavo::testing::write_file(dir.file("bom.json"), "\xEF\xBB\xBF[]")), "Failed to load json from '"},
        {Value(qavo::testing::write_file(dir.file("bad.json"), "not json")), "Failed to load json from '"},
        {Value(dir.file("missing.json")), "Failed to load json from '"},
        {Value("[{\"text\": \"x\"}]"), "Failed to load json from '"},
    };
    for (const auto& [source, warning] : cases) {
        LogCapture log;
        EXPECT_EQ(router.route(source, Kwargs()), (Value{{"parser_type", "uncategorized"}})) << source.dump();
        EXPECT_TRUE(log.has(warning)) << source.dump();
    }
    // A path to a valid file is loaded and routed by its first element.
    std::string path = qavo::testing::write_file(dir.file("ok.json"), Value::array({element("pdf")}).dump());
    EXPECT_EQ(router.route(Value(path))["parser_type"], "pdf_parser");
}

TEST(DownloaderRouter, DecidesFromTheTextWithoutRequests) {
    // A probe that counts would-be requests: only addresses that reach the HEAD probe send one.
    struct Counting : orx::DownloaderRouter {
        mutable int requests = 0;
        qavo::support::http::Response _head(const std::string&, const std::string&) const override {
            ++requests;
            qavo::support::http::Response r;
            r.status = 200;
            r.headers = {{"content-type", "text/html"}};
            return r;
        }
    };
    Counting router;
    qavo::testing::TempDir dir;
    qavo::testing::write_file(dir.file("a.pdf"), "x");
    auto route = [&](const std::string& source, Kwargs k = Kwargs()) {
        return router.route(Value(source), k)["downloader_type"].get<std::string>();
    };
    Kwargs brasko;
    brasko.set("input_type", "brasko");
    Kwargs youtube;
    youtube.set("input_type", "youtube_url");
    Kwargs ignored;
    ignored.set("input_type", "web_page_url");
    // An input_type of brasko or youtube_url decides on its own, even for a local path or a
    // non-address, while web_page_url is ignored. Otherwise a local file, a known video or
    // Drive/Docs address, or nothing at all is read from the text. A leading space, a bare scheme
    // or a scheme-less host gives uncategorized.
    const std::vector<std::tuple<std::string, Kwargs, std::string>> cases = {
        {dir.file("a.pdf"), brasko, "brasko"},
        {"https://example.com/x.pdf", brasko, "brasko"},
        {"not an address", youtube, "youtube_url"},
        {dir.file("a.pdf"), ignored, "local_file"},
        {dir.file("a.pdf"), Kwargs(), "local_file"},
        {dir.path(), Kwargs(), "uncategorized"},
        {"brasko.example", Kwargs(), "uncategorized"},
        {" https://example.com", Kwargs(), "uncategorized"},
        {"http://", Kwargs(), "uncategorized"},  // a scheme and no address
        {"HTTPS://", Kwargs(), "uncategorized"},
        {"youtube.com/watch?v=1", Kwargs(), "uncategorized"},
        {"https://www.youtube.com/watch?v=1", Kwargs(), "youtube_url"},
        {"HTTPS://YOUTU.BE/abc", Kwargs(), "youtube_url"},
        {"https://youtube.com", Kwargs(), "youtube_url"},
        {"https://drive.google.com/file/d/abc_1-2/view", Kwargs(), "google_drive_url"},
        {"https://drive.google.com/open?id=abc", Kwargs(), "google_drive_url"},
        {"https://docs.google.com/spreadsheets/d/abc/edit", Kwargs(), "google_drive_url"},
    };
    for (const auto& [source, kwargs, expected] : cases) EXPECT_EQ(route(source, kwargs), expected) << source;
    // None of the table's inputs reached the HEAD probe.
    EXPECT_EQ(router.requests, 0);
    // These reach the probe: a form, an /open address whose id is not first, a longer host.
    for (const char* source : {"https://docs.google.com/forms/d/abc/edit", "https://drive.google.com/open?x=1&id=abc",
                               "https://youtube.com.evil.example/x", "https://www.youtube.com:443/x"}) {
        EXPECT_EQ(route(source), "web_page_url") << source;
    }
    // Exactly one probe request was made for each of the four addresses.
    EXPECT_EQ(router.requests, 4);
}
