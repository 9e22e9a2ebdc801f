// Protocol tests of the Firecrawl page downloader against a loopback server that answers the
// service's scrape call as its published API does.

#include "qavo_vodoziv/downloader/html/firecrawl_downloader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "qavo_vodoziv/utils/file_utils.hpp"
#include "support/net/page_server.hpp"
#include "test_support.hpp"

namespace qavo_vodoziv::downloader::html {
namespace {

using qavo::testing::PageReply;
using qavo::testing::PageRequest;
using qavo::testing::PageServer;
using qavo::testing::TempDir;

/// A scrape service: answers every format asked for that `available` holds.
struct FakeFirecrawl {
    PageServer server;
    // The formats this fake can return; tests erase html to get a service that answers without it.
    Value available = {{"markdown", "# Title"},
                       {"html", "<html><body><h1>Title</h1></body></html>"},
                       {"rawHtml", "<html><head></head><body><h1>Title</h1></body></html>"},
                       {"links", Value::array({"https://example.org/a"})}};
    // The parsed JSON body of each authorized request, in arrival order.
    std::vector<Value> bodies;
    FakeFirecrawl() {
        server.route("/v2/scrape", [this](const PageRequest& request) {
            PageReply reply;
            reply.content_type = "application/json";
            // Only the bearer token fc-key is accepted. Any other token gets a 401 with the
            // service's error text, which the downloader copies into its error message.
            if (request.header("authorization") != "Bearer fc-key") {
                reply.status = 401;
                reply.body = R"({"success": false, "error": "Unauthorized: Invalid token"})";
                return reply;
            }
            Value body = Value::parse(request.body);
            bodies.push_back(body);
            Value data = Value::object();
            // The reply holds only the requested formats that `available` has, plus a null warning
            // and metadata echoing the URL.
            for (const auto& format : body["formats"])
                if (available.contains(format.get<std::string>())) data[format.get<std::string>()] = available[format.get<std::string>()];
            data["warning"] = nullptr;
            data["metadata"] = {{"title", "Title"}, {"sourceURL", body["url"]}, {"statusCode", 200}};
            reply.body = Value({{"success", true}, {"data", data}}).dump();
            return reply;
        });
    }
    std::string url() const { return server.url(""); }
};

std::vector<std::string> keys(const Value& v) {
    std::vector<std::string> out;
    // Keys are collected in stored order, so tests can check the member order of the saved record.
    for (auto& [k, _] : v.items()) out.push_back(k);
    return out;
}

TEST(FirecrawlDownloader, AsksForHtmlAndMovesItToContent) {
    FakeFirecrawl service;
    TempDir dir;
    HTMLFirecrawlDownloader downloader("fc-key", service.url());
    Kwargs kwargs;
    kwargs.set("only_main_content", false);
    auto paths = downloader.download("https://example.org/page", dir.file("a/b"), kwargs);
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_EQ(service.bodies.size(), 1u);
    // only_main_content is sent as onlyMainContent, and html is the one format requested by
    // default.
    EXPECT_EQ(service.bodies[0],
              Value({{"url", "https://example.org/page"}, {"onlyMainContent", false}, {"formats", {"html"}}}));
    Value record = qavo_vodoziv::utils::read_json_file(paths[0]);
    // The html answer moves into content, leaving no html key, and metadata comes before
    // element_metadata.
    EXPECT_EQ(keys(record), (std::vector<std::string>{"metadata", "element_metadata", "content"}));
    EXPECT_EQ(record["content"], service.available["html"]);
    EXPECT_EQ(record["element_metadata"]["source"], "https://example.org/page");
    EXPECT_EQ(record["element_metadata"]["source_type"], "html");
}

TEST(FirecrawlDownloader, FormatsDecideWhatBecomesContent) {
    FakeFirecrawl service;
    TempDir dir;
    HTMLFirecrawlDownloader downloader("fc-key", service.url());
    struct Case {
        Value formats;
        bool drop_html;
        std::vector<std::string> keys;
        std::string content_from;
    };
    // Content comes from html when present, else from rawHtml. The format used as content loses
    // its own key, while the others (rawHtml beside html, markdown, links) stay as keys. With
    // neither HTML format there is no content key.
    const std::vector<Case> cases = {
        {{"html", "rawHtml"}, false, {"rawHtml", "metadata", "element_metadata", "content"}, "html"},
        {{"rawHtml"}, false, {"metadata", "element_metadata", "content"}, "rawHtml"},
        {{"html", "rawHtml"}, true, {"metadata", "element_metadata", "content"}, "rawHtml"},
        {{"markdown", "links"}, false, {"markdown", "links", "metadata", "element_metadata"}, ""},
    };
    for (const auto& c : cases) {
        // Each case uses a new fake, so erasing html affects only that case.
        FakeFirecrawl fresh;
        if (c.drop_html) fresh.available.erase("html");
        HTMLFirecrawlDownloader d("fc-key", fresh.url());
        Kwargs kwargs;
        kwargs.set("formats", c.formats);
        Value record = qavo_vodoziv::utils::read_json_file(d.download("https://example.org/", dir.path(), kwargs)[0]);
        EXPECT_EQ(keys(record), c.keys) << c.formats.dump();
        if (!c.content_from.empty()) {
            EXPECT_EQ(record["content"], fresh.available[c.content_from]);
        }
    }
}

TEST(FirecrawlDownloader, ServiceFailuresAndMissingHtmlRaise) {
    FakeFirecrawl service;
    service.available.erase("html");
    TempDir dir;
    HTMLFirecrawlDownloader downloader("fc-key", service.url());
    try {
        // The default formats ask for html only, so an answer without it raises.
        downloader.download("https://example.org/", dir.path(), Kwargs());
        FAIL() << "no error";
    } catch (const FirecrawlError& e) {
        EXPECT_EQ(std::string(e.what()), "Firecrawl answered no HTML for https://example.org/");
    }
    HTMLFirecrawlDownloader wrong_key("other", service.url());
    try {
        wrong_key.download("https://example.org/", dir.path(), Kwargs());
        FAIL() << "no error";
    } catch (const FirecrawlError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Firecrawl answered status 401 for https://example.org/: Unauthorized: Invalid token");
    }
    // Neither failure wrote anything to the output folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // An empty API URL falls back to `FIRECRAWL_DEFAULT_API_URL`.
    EXPECT_EQ(HTMLFirecrawlDownloader("k", std::string()).firecrawl_instance()->api_url(), FIRECRAWL_DEFAULT_API_URL);
}

}  // namespace
}  // namespace qavo_vodoziv::downloader::html
