// The Brasko downloaders against a loopback server of the Brasko API, and the Keldo and Google
// Drive downloaders with scripted clients.
#include <gtest/gtest.h>

#include <filesystem>

#include "file_server.hpp"
#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/brasko_downloader.hpp"
#include "qavo_vodoziv/downloader/brasko_scrape_downloader.hpp"
#include "qavo_vodoziv/downloader/google_drive_downloader.hpp"
#include "qavo_vodoziv/downloader/keldo_downloader.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"

namespace dl = qavo_vodoziv::downloader;
namespace fs = qavo::support::fs;
using qavo::platform::qavo_core::CapturingSink;
using qavo::platform::qavo_core::LogLevel;
using qavo::support::Kwargs;
using qavo::support::Value;
using qavo::testing::answer;
using qavo::testing::Exchange;
using qavo::testing::FileServer;
using qavo::testing::RawReply;

namespace {

// Each test gets its own temporary folder, removed afterwards, and a list of the pauses the
// downloaders asked for.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { dir = fs::make_temp_dir("service-dl"); }
    void TearDown() override { fs::remove_all(dir); }
    template <class D>
    void instant(D& d) {
        // Retries record their pause and get zero jitter, so tests never sleep.
        d.set_retry_hooks({[this](double s) { pauses.push_back(s); }, [] { return 0.0; }});
    }
    // Counts only the direct entries of the folder, and a folder that does not exist counts as
    // zero.
    size_t count_files(const std::string& folder) const {
        if (!fs::exists(folder)) return 0;
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
        return n;
    }
    std::string dir;
    std::vector<double> pauses;
};

// The Brasko data API: GET /api/v1/data with the key in x-api-key.
RawReply brasko_data(const Exchange&) {
    return RawReply{answer(200, R"({"data": [{"source_url": "https://a.id/x", "judul": "Peraturan \u00e9"}],
        "metadata": {"page": 1, "page_size": 10, "total_items": 1, "total_pages": 1, "source_integrity": []}})",
                           {{"Content-Type", "application/json"}})};
}

TEST_F(ServiceTest, BraskoSendsTheQueryAndWritesBraskoJson) {
    // The first request gets a 503 and is retried once. That is why two requests and one pause are
    // expected.
    FileServer server([](const Exchange& ex, int i) {
        if (i == 0) return RawReply{answer(503, "busy")};
        return brasko_data(ex);
    });
    dl::BraskoDownloader d(server.url("/api/v1/data"), {}, std::string("secret-key"));
    instant(d);
    CapturingSink sink;
    // Only start_date, end_date, queries and page reach the query string, and the source goes in
    // as domains. "schema" is null and "other" is unknown, so both are dropped.
    Kwargs kw(Value{{"start_date", "2024-01-01T00:00:00+07:00"}, {"end_date", "2024-01-31T00:00:00+07:00"},
                    {"page", 0}, {"queries", ""}, {"schema", nullptr}, {"other", "x"}});
    // The target folder and its missing parent are created.
    auto paths = d.download("A.B,C-D", dir + "/new/folder", kw);
    ASSERT_EQ(paths.size(), 1u);
    std::string name = fs::base_name(paths[0]);
    EXPECT_EQ(name.rfind("brasko_a_b_c_d_", 0), 0u);
    // The name is "brasko_", the cleaned source "a_b_c_d", '_', a 36-character unique part and a
    // 5-character extension.
    EXPECT_EQ(name.size(), std::string("brasko_a_b_c_d_").size() + 36 + 5);
    // The file is re-serialised with two-space indentation, keeps the key order of the answer and
    // keeps non-ASCII escaped.
    EXPECT_EQ(fs::read_file(paths[0]),
              "{\n  \"data\": [\n    {\n      \"source_url\": \"https://a.id/x\",\n      \"judul\": \"Peraturan \\u00e9\"\n"
              "    }\n  ],\n  \"metadata\": {\n    \"page\": 1,\n    \"page_size\": 10,\n    \"total_items\": 1,\n"
              "    \"total_pages\": 1,\n    \"source_integrity\": []\n  }\n}");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target,
              "/api/v1/data?start_date=2024-01-01T00%3A00%3A00%2B07%3A00&end_date=2024-01-31T00%3A00%3A00%2B07%3A00"
              "&domains=A.B%2CC-D&queries=&page=0");
    EXPECT_EQ(reqs[1].header("x-api-key"), "secret-key");
    EXPECT_EQ(pauses.size(), 1u);
    // The API key may be sent as a header but never appear in a log message.
    for (const auto& m : sink.messages()) EXPECT_EQ(m.find("secret-key"), std::string::npos) << m;
}

TEST_F(ServiceTest, BraskoFailuresCreateNothingAndLongSourcesAreCut) {
    FileServer server([](const Exchange& ex, int) {
        if (ex.target.find("domains=missing") != std::string::npos) return RawReply{answer(404, "{}")};
        if (ex.target.find("domains=text") != std::string::npos) return RawReply{answer(200, "<html>")};
        return brasko_data(ex);
    });
    // No key is given, so requests carry no x-api-key header.
    dl::BraskoDownloader d(server.url("/api/v1/data"));
    instant(d);
    Kwargs dates(Value{{"start_date", "s"}, {"end_date", "e"}});
    EXPECT_THROW(d.download("missing", dir + "/out", dates), dl::HTTPError);
    EXPECT_THROW(d.download("text", dir + "/out", dates), qavo::support::JSONDecodeError);
    // A missing end_date raises KeyError before any request is sent, so the server sees only the
    // two earlier requests.
    EXPECT_THROW(d.download("x", dir + "/out", Kwargs(Value{{"start_date", "s"}})), qavo::support::KeyError);
    // None of the three failures leaves the output folder behind.
    EXPECT_FALSE(fs::exists(dir + "/out"));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(server.requests()[0].has_header("x-api-key"));

    // 300 'a's plus ".com" clean to a 304-character source, which is cut to 100 characters in the
    // name: 7 + 100 + 1 + 36 + 5.
    std::string long_source(300, 'a');
    auto paths = d.download(long_source + ".com", dir, dates);
    EXPECT_EQ(fs::base_name(paths[0]), fs::base_name(paths[0]).substr(0, 7 + 100) + fs::base_name(paths[0]).substr(107));
    EXPECT_EQ(fs::base_name(paths[0]).size(), 7 + 100 + 1 + 36 + 5);
    EXPECT_EQ(dl::brasko_clean_source(",,,"), "_");
    EXPECT_EQ(dl::brasko_clean_source(""), "");
    // The source is lowercased. Each two-byte letter becomes a single '_', and '.' becomes '_'
    // too.
    EXPECT_EQ(dl::brasko_clean_source("Ünïcode.ID"), "_n_code_id");
}

TEST_F(ServiceTest, BraskoScrapePostsTheBodyAndWrapsTheAnswer) {
    FileServer server([](const Exchange& ex, int) {
        return RawReply{answer(200, R"({"content": [{"title": "T"}]})", {{"Content-Type", "application/json"}})};
    });
    // An empty key string also sends no x-api-key header.
    dl::BraskoScrapeDownloader d(server.url("/api/v1/scrape"), server.url("/api/v1/general-scrape"), {},
                                 std::string(""));
    instant(d);
    // The source overrides the "url" keyword, and the null prompt is left out of the body.
    auto paths = d.download("https://example.id/p", dir,
                            Kwargs(Value{{"use_general_scraper", true}, {"cache", false}, {"prompt", nullptr},
                                         {"schema", {"title", "content"}}, {"response_type", "article"}, {"url", "z"}}));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api/v1/general-scrape");
    // The list of field names turns into a map from each name to "string", and the keys go out in
    // this fixed order.
    EXPECT_EQ(reqs[0].body,
              R"({"url": "https://example.id/p", "response_type": "article", "schema": {"title": "string", "content": "string"}, "cache": false})");
    EXPECT_FALSE(reqs[0].has_header("x-api-key"));
    // The written file wraps the answer under brasko_scrape_result, next to element_metadata
    // naming the source and "html".
    Value written = qavo::support::pyjson::load_file(paths[0]);
    EXPECT_EQ(written["element_metadata"]["source"], "https://example.id/p");
    EXPECT_EQ(written["element_metadata"]["source_type"], "html");
    EXPECT_EQ(written["brasko_scrape_result"]["content"][0]["title"], "T");
    EXPECT_EQ(fs::base_name(paths[0]).rfind("brasko_scrape_", 0), 0u);

    d.download("https://example.id/q", dir, Kwargs(Value{{"use_general_scraper", false}}));
    EXPECT_EQ(server.requests()[1].target, "/api/v1/scrape");
    // The plain scraper gets only the address.
    EXPECT_EQ(server.requests()[1].body, R"({"url": "https://example.id/q"})");
    // use_general_scraper must be a real boolean. A number, a string or null is rejected.
    for (Value bad : {Value(1), Value("true"), Value(nullptr)})
        EXPECT_THROW(d.download("u", dir, Kwargs(Value{{"use_general_scraper", bad}})), qavo::support::ValueError);
    // A schema that is a JSON array is rejected even when the general scraper is off. Neither
    // rejection sends a request, so the count stays 2.
    EXPECT_THROW(d.download("u", dir, Kwargs(Value{{"use_general_scraper", false}, {"schema", Value::array()}})),
                 qavo::support::ValueError);
    EXPECT_EQ(server.requests().size(), 2u);
}

// A scripted Keldo client: each attempt takes the next answer of the script.
class ScriptedKeldo : public dl::KeldoService {
public:
    // Keeps the arguments of the last request so the test can inspect what the downloader asked
    // for.
    struct Request : dl::KeldoRequest {
        std::string source;
        Value return_html, schema;
    };
    // Each fetch runs the next step, and once the script runs out the last step repeats. So a
    // one-step failing script fails on every attempt.
    std::vector<std::function<Value()>> script;
    std::vector<std::string> calls;
    std::shared_ptr<dl::KeldoRequest> make_request(const std::string& source, const Value& return_html,
                                                   const Value& schema) override {
        auto r = std::make_shared<Request>();
        r->source = source;
        r->return_html = return_html;
        r->schema = schema;
        last = r;
        return r;
    }
    Value fetch(const std::string& base_url, const std::string& token, const dl::KeldoRequest&,
                const std::optional<double>&) override {
        // Two log entries per fetch, one for opening the client and one for signing in.
        calls.push_back("open " + base_url);
        calls.push_back("authenticate " + token);
        auto step = script.at(std::min(attempt++, script.size() - 1));
        return step();
    }
    std::shared_ptr<Request> last;
    size_t attempt = 0;
};

TEST_F(ServiceTest, KeldoRetriesTransientFailuresAndWritesTheAnswer) {
    auto keldo = std::make_shared<ScriptedKeldo>();
    // A 429 answer is retried and the second attempt succeeds: 2 attempts × 2 entries = 4 calls.
    keldo->script = {[]() -> Value { throw dl::KeldoHTTPStatusError("429", 429); },
                     [] { return Value{{"source", "https://x.id"}, {"metadata", Value::object()}, {"markdown", "# T"},
                                       {"json", nullptr}, {"html", nullptr}, {"fetched_at", "2024-05-01T10:00:00Z"}}; }};
    dl::KeldoDownloader d("http://keldo.local", "tok", keldo);
    instant(d);
    auto paths = d.download("https://x.id", dir + "/k", Kwargs(Value{{"schema", {"title", "price"}}}));
    EXPECT_EQ(keldo->calls.size(), 4u);  // a new client and a new sign-in per attempt
    // The downloader asks for no HTML unless told otherwise.
    EXPECT_EQ(keldo->last->return_html, false);
    // A list of field names becomes a JSON Schema object with one string property per name, all of
    // them required.
    EXPECT_EQ(qavo::support::pyjson::dumps_compact(keldo->last->schema),
              R"({"type":"object","properties":{"title":{"type":"string"},"price":{"type":"string"}},"required":["title","price"]})");
    EXPECT_EQ(qavo::support::pyjson::load_file(paths[0])["markdown"], "# T");
    EXPECT_EQ(fs::base_name(paths[0]).rfind("keldo_", 0), 0u);

    auto refused = std::make_shared<ScriptedKeldo>();
    // A 401 is not retried, so the script runs only once.
    refused->script = {[]() -> Value { throw dl::KeldoHTTPStatusError("401", 401); }};
    dl::KeldoDownloader r("http://keldo.local", "tok", refused);
    instant(r);
    EXPECT_THROW(r.download("https://x.id", dir + "/none", Kwargs()), dl::KeldoHTTPStatusError);
    EXPECT_EQ(refused->attempt, 1u);
    auto down = std::make_shared<ScriptedKeldo>();
    down->script = {[]() -> Value { throw dl::KeldoConnectError("refused"); }};
    dl::KeldoDownloader c("http://keldo.local", "tok", down);
    instant(c);
    EXPECT_THROW(c.download("https://x.id", dir + "/none", Kwargs()), dl::KeldoConnectError);
    // A connection error is retried until four attempts are used up. No output folder is created
    // on either failure.
    EXPECT_EQ(down->attempt, 4u);
    EXPECT_FALSE(fs::exists(dir + "/none"));
}

// A scripted connectors client.
struct ScriptedConnectors : dl::ConnectorsClient, dl::DriveConnector, std::enable_shared_from_this<ScriptedConnectors> {
    std::vector<dl::ConnectorItem> items;
    bool linked = true;
    std::vector<std::string> log;
    Value parameters;
    std::string authenticate(const std::optional<std::string>& identifier, const std::optional<std::string>&) override {
        log.push_back("authenticate " + identifier.value_or("None"));
        return "user-token";
    }
    bool user_has_integration(const std::string& name, const std::string& token) override {
        log.push_back("has " + name + " " + token);
        return linked;
    }
    std::shared_ptr<dl::DriveConnector> connect(const std::string& name) override {
        log.push_back("connect " + name);
        return shared_from_this();
    }
    std::vector<dl::ConnectorItem> download_file(const Value& p, const std::string& token) override {
        parameters = p;
        log.push_back("download_file " + token);
        return items;
    }
};

dl::ConnectorItem file_item(std::optional<std::string> name, std::string bytes) {
    dl::ConnectorItem i;
    i.file = dl::ConnectorFile{std::move(name), std::move(bytes)};
    i.has_data = true;
    i.text = "{'data': ConnectorFile(...)}";
    return i;
}

TEST_F(ServiceTest, GoogleDriveWritesEachFileOrNone) {
    auto client = std::make_shared<ScriptedConnectors>();
    client->items = {file_item("docs/Laporan.pdf", "%PDF-1"), file_item(std::nullopt, "raw")};
    std::vector<std::string> built;
    // The factory records the key and base URL it is built with, so the test can check that the
    // client is built once, from the constructor's settings.
    dl::GoogleDriveDownloader d(
        [&](const std::optional<std::string>& key, const std::optional<std::string>& url) {
            built.push_back(key.value_or("None") + "@" + url.value_or("None"));
            return client;
        },
        "https://api", "k", "user", "s");
    const std::string id = "1AbCdEfGhIjKlMnOpQrStUv";
    // The file id is taken from the share link and sent as the only parameter.
    auto paths = d.download("https://drive.google.com/file/d/" + id + "/view?usp=sharing", dir + "/g",
                            Kwargs(Value{{"export_format", ""}}));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(built, std::vector<std::string>{"k@https://api"});
    EXPECT_EQ(fs::read_file(paths[0]), "%PDF-1");
    // The first 8 characters of a name are a unique prefix. A named file keeps only its base name,
    // so "docs/" is dropped.
    EXPECT_EQ(fs::base_name(paths[0]).substr(8), "_Laporan.pdf");
    // A file with no name is named after its file id.
    EXPECT_EQ(fs::base_name(paths[1]).substr(8), "_" + id);
    EXPECT_EQ(client->parameters, (Value{{"id", id}}));
    EXPECT_EQ(client->log.front(), "authenticate user");

    // A file item followed by an error item: the written file goes, the error says why.
    dl::ConnectorItem failed;
    failed.has_data = true;
    failed.data = Value{{"error", {{"type", "NotFound"}, {"message", "no such file"}}}};
    // A written file followed by an error item fails the download with "type: message", and the
    // file already written is removed.
    client->items = {file_item("a.txt", "a"), failed};
    try {
        d.download(id, dir + "/h", Kwargs());
        FAIL();
    } catch (const dl::exception::GoogleDriveDownloadError& e) {
        EXPECT_EQ(e.message(), "Google Drive download failed for file ID '" + id + "': NotFound: no such file");
    }
    EXPECT_EQ(count_files(dir + "/h"), 0u);
    dl::ConnectorItem empty;
    client->items = {empty};
    try {
        d.download(id, dir + "/h", Kwargs());
    } catch (const dl::exception::GoogleDriveDownloadError& e) {
        // An item without data is reported as "the connector returned None".
        EXPECT_EQ(e.message(), "Google Drive download failed for file ID '" + id + "': the connector returned None");
    }
    client->items = {};
    // An empty answer is a ValueError, but the target folder has already been created by then.
    EXPECT_THROW(d.download(id, dir + "/i", Kwargs()), qavo::support::ValueError);
    EXPECT_TRUE(fs::is_directory(dir + "/i"));
}

TEST_F(ServiceTest, GoogleDriveCredentialsAndFileIds) {
    auto client = std::make_shared<ScriptedConnectors>();
    auto factory = [&](const auto&, const auto&) { return client; };
    // An empty API key is rejected in the constructor.
    EXPECT_THROW(dl::GoogleDriveDownloader(factory, std::string("")), qavo::support::ValueError);
    dl::GoogleDriveDownloader d(factory);
    // Without a base URL the download fails before any client call and before the folder is made.
    EXPECT_THROW(d.download("x", dir + "/p", Kwargs(Value{{"api_key", "k"}})), qavo::support::ValueError);
    EXPECT_TRUE(client->log.empty());
    EXPECT_FALSE(fs::exists(dir + "/p"));
    // An account without the integration is refused, and the message names the identifier.
    client->linked = false;
    try {
        d.download("x", dir, Kwargs(Value{{"api_base_url", "u"}, {"api_key", "k"}, {"identifier", "ana"}, {"secret", "s"}}));
    } catch (const qavo::support::ValueError& e) {
        EXPECT_EQ(e.message(), "DU Zodiduziru user ana does not have Google Drive integration.");
    }
    struct IdCase {
        std::string source;
        std::optional<std::string> id;
    };
    const std::string id20 = "abcdefghij0123456789";
    // A bare id must be exactly 20 characters, with no leading space, though a trailing newline is
    // accepted. open?id= matches only as the first query parameter, and the host is matched
    // case-sensitively. When a text holds both forms, the id= form wins over /d/.
    for (const IdCase& c : std::vector<IdCase>{
             {id20, id20},
             {id20.substr(1), std::nullopt},
             {" " + id20, std::nullopt},
             {id20 + "\n", id20},
             {"https://drive.google.com/open?id=ABC_-1", "ABC_-1"},
             {"https://drive.google.com/open?x=1&id=ABC", std::nullopt},
             {"https://docs.google.com/spreadsheets/d/SHEET/edit", "SHEET"},
             {"HTTPS://DRIVE.GOOGLE.COM/file/d/ABC", std::nullopt},
             {"https://docs.google.com/document/d/DOC https://drive.google.com/uc?id=FILE", "FILE"},
         }) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(d._extract_file_id_from_source(c.source), c.id);
    }
}

}  // namespace
