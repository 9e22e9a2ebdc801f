// The scraper-backed HTML downloader against the loopback site.
#include "qavo_vodoziv/downloader/html/html_downloader.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/html/exception/item_scrape_failed_exception.hpp"
#include "test_site.hpp"
#include "support/system/fs.hpp"
#include "support/json/pyjson.hpp"
#include "support/text/text.hpp"

namespace html = qavo_vodoziv::downloader::html;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

// Each test gets a new TestSite and an output path two levels below a new temp dir, so each
// download must create the missing folders.
class Downloader : public ::testing::Test {
protected:
    qavo::testing::TestSite site;
    std::string base = site.base();
    std::string out;
    void SetUp() override { out = qavo::support::fs::make_temp_dir("html-dl") + "/out/nested"; }
    // Cuts the 11 characters of "/out/nested" to remove the whole temp dir; if that suffix
    // changes, this length must change with it.
    void TearDown() override { qavo::support::fs::remove_all(out.substr(0, out.size() - 11)); }

    // Loopback pages need the private-address guard off; the browser stays on loopback.
    static Kwargs loopback(Value extra = Value::object()) {
        // Every test needs the guard off to reach the loopback site; keys in extra are added on
        // top and replace any duplicates.
        Kwargs k;
        k.set("allow_private_addresses", true);
        k.set("custom_settings", Value::object({{"BROWSER_LOOPBACK_ONLY", true}}));
        for (auto& [key, v] : extra.items()) k.set(key, v);
        return k;
    }
    static Value record(const std::string& path) { return qavo::support::pyjson::loads(qavo::support::fs::read_file(path)); }
};

}  // namespace

TEST_F(Downloader, SavesOnePageDecodedByItsCharset) {
    html::HTMLDownloader d(loopback());
    auto paths = d.download(site.url("/cp1252.html"), out, Kwargs());
    ASSERT_EQ(paths.size(), 1u);
    Value r = record(paths[0]);
    EXPECT_EQ(r["element_metadata"]["source"], site.url("/cp1252.html"));
    // Legacy-charset text is decoded, not dropped.
    EXPECT_EQ(r["content"], "<html><body>caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d</body></html>");
    // The record holds no markdown key unless include_markdown is set.
    EXPECT_FALSE(r.contains("markdown"));

    // The final address of a redirect names the file; Markdown when asked for.
    auto md = d.download(site.url("/redirect"), out, loopback(Value::object({{"include_markdown", true}})));
    // /redirect answers 302 to /c.html, and that page's body is just its path, so the Markdown is
    // "/c.html".
    Value m = record(md[0]);
    EXPECT_EQ(m["element_metadata"]["source"], site.url("/c.html"));
    EXPECT_EQ(m["markdown"], "/c.html");
}

// Every failure surfaces as ItemScrapeFailedException: the 500, the 404 and the JSON answer share
// one generic message, while the malformed Content-Type keeps the decoder's text.
TEST_F(Downloader, RaisesForBadAddressesErrorPagesAndPrivateAddresses) {
    html::HTMLDownloader d(loopback());
    struct Case {
        std::string source;
        Kwargs kwargs;
        std::string message;
    } cases[] = {
        {"not an address", Kwargs(), "The provided source does not appear to be a valid URL."},
        {site.url("/500.html"), Kwargs(), "Failed to download web content."},
        {site.url("/missing.html"), Kwargs(), "Failed to download web content."},
        {site.url("/data.json"), Kwargs(), "Failed to download web content."},
        {site.url("/badtype.html"), Kwargs(),
         "Failed to download web content from " + site.url("/badtype.html") +
             " due to 'utf-8' codec can't decode byte 0xff in position 9: invalid start byte"},
    };
    for (const auto& c : cases) {
        try {
            d.download(c.source, out, c.kwargs);
            ADD_FAILURE() << c.source;
        } catch (const html::exception::ItemScrapeFailedException& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The guard is on unless a caller turns it off: a loopback page is refused.
    html::HTMLDownloader guarded;
    EXPECT_THROW(guarded.download(site.url("/a.html"), out, Kwargs()), html::exception::ItemScrapeFailedException);
    EXPECT_EQ(site.count("/a.html"), 0);
    EXPECT_FALSE(qavo::support::fs::exists(out));
}

TEST_F(Downloader, CrawlsSitemapsAndListsSitemapLinks) {
    html::HTMLDownloader d(loopback());
    // From robots.txt through the sitemap index: /private/p.html is barred by robots.txt,
    // /missing.html gives 404, and /redirect is saved under its final address /c.html, which
    // leaves four sources.
    auto crawled = d.download_sitemap({site.url("/robots.txt")}, out, std::nullopt, Kwargs());
    std::set<std::string> sources;
    for (const auto& p : crawled) sources.insert(record(p)["element_metadata"]["source"].get<std::string>());
    EXPECT_EQ(sources, (std::set<std::string>{site.url("/a.html"), site.url("/b.html"), site.url("/c.html"),
                                              site.url("/cp1252.html")}));

    // A page the crawl recorded an error for is logged and skipped.
    qavo::platform::qavo_core::CapturingSink sink;
    // The page with an error is logged and skipped, so only /b.html is saved.
    auto some = d.download_from_multiple_urls({site.url("/badtype.html"), site.url("/b.html")}, out, Kwargs());
    EXPECT_EQ(some.size(), 1u);
    EXPECT_TRUE(sink.contains("Failed to download web content from " + site.url("/badtype.html") +
                              ": 'utf-8' codec can't decode byte 0xff in position 9: invalid start byte"));

    // Two lists in the same second keep apart; the folder is created.
    std::string folder = out + "/links";
    // Two lists written in the same second must get different file names.
    std::string first = d.download_sitemap_links({site.url("/sitemap1.xml")}, folder, std::nullopt);
    std::string second = d.download_sitemap_links({site.url("/sitemap1.xml")}, folder, std::nullopt);
    EXPECT_NE(first, second);
    EXPECT_TRUE(qavo::support::text::ends_with(first, "_sitemap_links.txt"));
    // The list holds every loc of sitemap1 as written, with the robots-barred page and the
    // redirect included, joined by newlines with no trailing newline.
    EXPECT_EQ(qavo::support::fs::read_file(second), site.url("/a.html") + "\n" + site.url("/b.html") + "\n" +
                                                       site.url("/private/p.html") + "\n" + site.url("/redirect"));
}
