// The spiders run by the executor in the crawl process against a loopback site.
#include "qavo_vodoziv/downloader/html/scraper/web_scraper_executor.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/html/exception/zyte_api_key_not_provided_exception.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/browser/browser_pages.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "test_site.hpp"
#include "support/system/fs.hpp"
#include "support/json/pyjson.hpp"

namespace scr = qavo_vodoziv::downloader::html::scraper;
using qavo::support::Kwargs;
using qavo::support::Value;

namespace {

class Crawl : public ::testing::Test {
protected:
    qavo::testing::TestSite site;
    std::string base = site.base();

    std::vector<std::pair<std::string, scr::Item>> run(const std::string& spider, std::vector<std::string> paths,
                                                       Value extra = Value::object()) {
        Kwargs kw;
        kw.set("spider_type", spider);
        // The browser of the browser spiders stays on loopback addresses.
        Value settings = extra.value("custom_settings", Value::object());
        settings["BROWSER_LOOPBACK_ONLY"] = true;
        extra["custom_settings"] = settings;
        for (auto& [k, v] : extra.items()) kw.set(k, v);
        std::vector<std::string> urls;
        for (auto& p : paths) urls.push_back(site.url(p));
        scr::WebScraperExecutor ex(urls, kw);
        return ex.get_url_content_pairs();
    }
    std::set<std::string> addresses(const std::vector<std::pair<std::string, scr::Item>>& pairs) {
        std::set<std::string> out;
        for (const auto& [u, item] : pairs) out.insert(u.substr(base.size()));
        return out;
    }
};

}  // namespace

TEST_F(Crawl, ScrapeSpiderReportsHtmlStartPagesOnly) {
    auto pairs = run("ScrapeSpider", {"/index.html", "/redirect", "/500.html", "/data.json", "/cp1252.html",
                                      "/badtype.html", "/missing.html", "/index.html", "/big.html"});
    std::map<std::string, scr::Item> got;
    for (auto& [u, item] : pairs) got[u.substr(base.size())] = item;
    // The redirect is reported under its final address; 500, 404 and the JSON answer are not.
    EXPECT_EQ(addresses(pairs),
              (std::set<std::string>{"/index.html", "/c.html", "/cp1252.html", "/badtype.html", "/big.html"}));
    EXPECT_EQ(got["/cp1252.html"].data, "<html><body>caf\xe9 \x93quoted\x94</body></html>");  // bytes as served
    EXPECT_EQ(got["/cp1252.html"].content_type, "text/html; charset=windows-1252");
    EXPECT_EQ(got["/big.html"].data.size(), 10u * 1024 * 1024 + 26);
    EXPECT_TRUE(got["/badtype.html"].is_error());
    EXPECT_EQ(got["/badtype.html"].error_type, "UnicodeDecodeError");
    EXPECT_EQ(site.count("/500.html"), 3);    // two retries
    EXPECT_EQ(site.count("/index.html"), 2);  // start addresses are not de-duplicated
}

TEST_F(Crawl, CrawlSpiderReportsLinkedPagesOnceAndStaysOnSite) {
    auto pairs = run("CrawlBaseSpider", {"/index.html"});
    EXPECT_EQ(addresses(pairs),
              (std::set<std::string>{"/a.html", "/b.html", "/a.html?x=1&y=2", "/slow.html", "/cp1252.html", "/big.html",
                                     "/c.html", "/deep1.html", "/deep2.html", "/rel.html"}));
    EXPECT_EQ(site.count("/a.html"), 1);
    EXPECT_EQ(site.count("/doc.pdf"), 0);
    EXPECT_EQ(site.count("/index.html"), 1);  // the start page's link to itself is a duplicate
}

TEST_F(Crawl, CrawlLimitsBoundTheCrawl) {
    // Depth 1: the start page's links only.
    // (Plain HTTP throughout: the limits do not depend on how pages are loaded.)
    auto pairs = run("CrawlBaseSpider", {"/index.html"},
                     Value::object({{"custom_settings", Value::object({{"DEPTH_LIMIT", 1}, {"DOWNLOAD_HANDLERS", Value::object()}})}}));
    EXPECT_EQ(addresses(pairs).count("/deep1.html"), 0u);
    EXPECT_EQ(addresses(pairs).count("/a.html"), 1u);
    // A page count stops the crawl early.
    auto few = run("CrawlBaseSpider", {"/index.html"},
                   Value::object({{"custom_settings", Value::object({{"CLOSESPIDER_PAGECOUNT", 3},
                                                                     {"CONCURRENT_REQUESTS", 1},
                                                                     {"DOWNLOAD_HANDLERS", Value::object()}})}}));
    EXPECT_LE(few.size(), 3u);
}

TEST_F(Crawl, CallerRulesDecideWhichLinksAreFollowedAndReported) {
    auto rule = [](Value link_extractor, Value callback = "parse_web", Value follow = nullptr) {
        link_extractor["canonicalize"] = true;
        return Value::object({{"link_extractor", std::move(link_extractor)}, {"callback", callback}, {"follow", follow}});
    };
    std::string host = qavo_vodoziv::downloader::html::scraper::scraper::detail::url_host(base);
    struct Case {
        const char* what;
        Value rules;
        std::set<std::string> reported;
    } cases[] = {
        // A rule with a callback does not follow: the allowed start-page links only, although
        // the pages it reaches link further (a.html to deep1.html).
        {"allow", Value::array({rule(Value::object({{"allow", "/[ab]\\.html(#|$)"}}))}), {"/a.html", "/b.html"}},
        // Following, the crawl goes on from every page the rule reaches, a denied link excepted.
        {"follow and deny",
         Value::array({rule(Value::object({{"allow", "/(a|b|c|deep\\d)\\.html(#|$)"}, {"deny", Value::array({"deep2"})}}),
                            "parse_web", true)}),
         {"/a.html", "/b.html", "/c.html", "/deep1.html"}},
        // A rule without a callback follows without reporting; a later rule reports what it finds.
        {"follow without callback",
         Value::array({rule(Value::object({{"allow", "/b\\.html(#|$)"}}), nullptr),
                       rule(Value::object({{"allow", "/c\\.html$"}}))}),
         {"/c.html"}},
        {"deny_domains", Value::array({rule(Value::object({{"deny_domains", host}}), "parse_web", true)}), {}},
    };
    for (const auto& c : cases) {
        qavo::testing::TestSite fresh;
        base = fresh.base();
        Kwargs kw;
        kw.set("spider_type", "CrawlBaseSpider");
        kw.set("rules", c.rules);
        kw.set("custom_settings", Value::object({{"DOWNLOAD_HANDLERS", Value::object()}}));
        auto pairs = scr::WebScraperExecutor({fresh.url("/index.html")}, kw).get_url_content_pairs();
        EXPECT_EQ(addresses(pairs), c.reported) << c.what;
        if (std::string(c.what) == "follow and deny") {
            EXPECT_EQ(fresh.count("/deep2.html"), 0);
        }
    }
}

TEST_F(Crawl, BadRulesFailTheCrawlWithTheirErrors) {
    std::pair<Value, const char*> cases[] = {
        {Value::array({Value::object({{"callback", "no_such_operation"}})}), "AttributeError"},
        {Value::array({Value::object({{"process_request", "parse"}})}), "AttributeError"},
        {Value::array({Value::object({{"link_extractor", Value::object({{"allow", "("}})}})}), "PatternError"},
        {Value::array({Value::object({{"link_extractor", Value::object({{"restrict_xpaths", "//["}})}})}), "ValueError"},
        {Value::array({Value::object({{"callbak", "parse_web"}})}), "TypeError"},
        {Value::object({{"callback", "parse_web"}}), "TypeError"},
    };
    for (const auto& [rules, type] : cases) {
        try {
            run("CrawlBaseSpider", {"/index.html"}, Value::object({{"rules", rules}}));
            ADD_FAILURE() << "no error for " << rules.dump();
        } catch (const qavo::support::Error& e) {
            EXPECT_STREQ(e.kind_name(), type) << rules.dump() << ": " << e.what();
        }
    }
    EXPECT_EQ(site.count("/index.html"), 0);  // refused before any request
}

TEST_F(Crawl, SitemapSpiderWalksRobotsIndexesAndGzipObeyingRobots) {
    auto pairs = run("CrawlSitemapSpider", {"/robots.txt"});
    EXPECT_EQ(addresses(pairs), (std::set<std::string>{"/a.html", "/b.html", "/c.html", "/cp1252.html"}));
    EXPECT_EQ(site.count("/private/p.html"), 0);
    // An ordinary page given as a sitemap is skipped with a warning.
    qavo::platform::qavo_core::CapturingSink sink;
    EXPECT_TRUE(run("CrawlSitemapSpider", {"/index.html"}).empty());
    EXPECT_TRUE(sink.contains("Ignoring invalid sitemap: <200 " + base + "/index.html>"));
}

TEST_F(Crawl, SitemapCyclesAreReadOnceAndEndlessIndexesStopAtTheBound) {
    // The crawl time-out only keeps a failure from hanging the test.
    auto pairs = run("CrawlSitemapLinkSpider", {"/loop.xml"}, Value::object({{"crawl_timeout", 60}}));
    EXPECT_EQ(addresses(pairs), (std::set<std::string>{"/a.html", "/b.html", "/private/p.html", "/redirect"}));
    EXPECT_EQ(site.count("/loop.xml"), 1);
    EXPECT_EQ(site.count("/loop2.xml"), 1);

    // A chain of indexes naming further indexes stops where they nest deeper than
    // SITEMAP_MAX_DEPTH (2 by default), or at SITEMAP_MAX_DOCUMENTS, whichever comes first.
    const struct {
        Value settings;
        int last_read;
        std::string warning;
    } chains[] = {
        {Value::object(), 2,
         "Not reading the 1 sitemap(s) that the index " + base + "/chain.xml?n=2 lists: sitemap indexes nest deeper "
         "there than 2 (SITEMAP_MAX_DEPTH)"},
        {Value::object({{"SITEMAP_MAX_DEPTH", 0}}), 0,
         "Not reading the 1 sitemap(s) that the index " + base + "/chain.xml lists: sitemap indexes nest deeper there "
         "than 0 (SITEMAP_MAX_DEPTH)"},
        {Value::object({{"SITEMAP_MAX_DOCUMENTS", 5}, {"SITEMAP_MAX_DEPTH", 100}}), 4,
         "Not reading the sitemap " + base + "/chain.xml?n=5 or any further one: the crawl has read 5 sitemap "
         "documents (SITEMAP_MAX_DOCUMENTS)"},
    };
    for (const auto& c : chains) {
        const std::string last = c.last_read == 0 ? "/chain.xml" : "/chain.xml?n=" + std::to_string(c.last_read);
        const std::string next = "/chain.xml?n=" + std::to_string(c.last_read + 1);
        const auto read_before = site.count(last), next_before = site.count(next);
        qavo::platform::qavo_core::CapturingSink sink;
        Value bound = Value::object({{"crawl_timeout", 60}, {"custom_settings", c.settings}});
        EXPECT_TRUE(run("CrawlSitemapLinkSpider", {"/chain.xml"}, bound).empty());
        EXPECT_EQ(site.count(last) - read_before, 1) << c.settings.dump();
        EXPECT_EQ(site.count(next) - next_before, 0) << c.settings.dump();
        EXPECT_TRUE(sink.contains(c.warning)) << c.settings.dump();
    }
}

TEST_F(Crawl, SitemapLinkSpiderListsAddressesWithoutFetchingPages) {
    auto pairs = run("CrawlSitemapLinkSpider", {"/sitemap_index.xml"});
    std::vector<std::string> order;
    for (auto& [u, item] : pairs) {
        EXPECT_EQ(item.kind, scr::Item::Kind::Text);
        EXPECT_EQ(item.data, "link");
        order.push_back(u.substr(base.size()));
    }
    EXPECT_EQ(addresses(pairs), (std::set<std::string>{"/a.html", "/b.html", "/private/p.html", "/redirect",
                                                       "/cp1252.html", "/missing.html"}));
    auto a = std::find(order.begin(), order.end(), "/a.html");
    auto r = std::find(order.begin(), order.end(), "/redirect");
    EXPECT_LT(a, r);  // sitemap order
    EXPECT_EQ(site.count("/a.html"), 0);

    // Following pages: each fetched page under its final address, marked with bytes.
    auto followed = run("CrawlSitemapLinkSpider", {"/sitemap1.xml"}, Value::object({{"is_follow_page", true}}));
    std::set<std::string> got = addresses(followed);
    EXPECT_TRUE(got.count("/c.html"));
    EXPECT_TRUE(got.count("/private/p.html"));  // this spider does not obey robots.txt
    EXPECT_FALSE(got.count("/redirect"));
    for (auto& [u, item] : followed) EXPECT_EQ(item.kind, scr::Item::Kind::Bytes);
}

TEST_F(Crawl, PrivateAddressGuardRefusesLoopbackUnlessAllowed) {
    qavo::platform::qavo_core::CapturingSink sink;
    auto pairs = run("ScrapeSpider", {"/index.html"}, Value::object({{"block_private_addresses", true}}));
    EXPECT_TRUE(pairs.empty());
    EXPECT_EQ(site.count("/index.html"), 0);
    bool logged = false;
    for (const auto& m : sink.messages("scrape_spider"))
        logged |= m.find("Refused to connect to the private address 127.0.0.1") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(run("ScrapeSpider", {"/index.html"}, Value::object({{"block_private_addresses", false}})).size(), 1u);
}

TEST_F(Crawl, ExecutorRaisesWhenTheCrawlCannotRunOrDies) {
    // Zyte without a key (absent or null) is refused before anything starts.
    for (Value extra : {Value::object(), Value::object({{"zyte_api_key", nullptr}})})
        EXPECT_THROW(run("ZyteScrapeSpider", {"/index.html"}, extra),
                     qavo_vodoziv::downloader::html::exception::ZyteApiKeyNotProvidedException);
    // A failing connectivity probe is its own error; without a probe address none is made.
    EXPECT_THROW(run("ScrapeSpider", {"/index.html"}, Value::object({{"connectivity_check_url", "http://127.0.0.1:1/"}})),
                 scr::ScraperConnectivityError);
    // A crawl time-out stops a crawl that waits on a page that never answers.
    EXPECT_THROW(run("ScrapeSpider", {"/silent.html"}, Value::object({{"crawl_timeout", 0.3}})), scr::CrawlProcessDied);
    // An unknown spider class fails in the crawl process and is raised with its own type.
    EXPECT_THROW(run("NoSuchSpider", {"/index.html"}), qavo::support::Error);

    // A crawl process that dies raises instead of hanging (also one gone before it read the
    // request, which must not take the caller down with a broken pipe).
    std::string dir = qavo::support::fs::make_temp_dir("crawl");
    std::pair<const char*, const char*> helpers[] = {
        {"cat >/dev/null\necho boom >&2\nkill -9 $$\n",
         "The crawl process was killed by signal 9 before it finished: boom"},
        {"exit 3\n", "The crawl process exited with status 3 before it finished"},
    };
    for (const auto& [script, message] : helpers) {
        std::string helper = dir + "/helper.sh";
        std::ofstream(helper) << "#!/bin/sh\n" << script;
        ::chmod(helper.c_str(), 0755);
        ::setenv("QAVO_CRAWL_HELPER", helper.c_str(), 1);
        try {
            run("ScrapeSpider", {"/index.html"});
            ADD_FAILURE() << "no error";
        } catch (const scr::CrawlProcessDied& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        ::unsetenv("QAVO_CRAWL_HELPER");
    }
    qavo::support::fs::remove_all(dir);
}

TEST(ZyteProtocol, PagesComeFromTheServiceRenderedHtml) {
    // A loopback stand-in of Zyte's extract API: basic auth with the key, JSON in and out.
    qavo::testing::PageServer zyte;
    zyte.route("/v1/extract", [](const qavo::testing::PageRequest& r) -> qavo::testing::PageReply {
        auto json = [](int status, std::string body) {
            auto reply = qavo::testing::html_reply(std::move(body), status);
            reply.content_type = "application/json";
            return reply;
        };
        if (r.method != "POST") return json(405, "{}");
        if (r.header("authorization") != "Basic a2V5Og==") return json(401, "{\"title\": \"Authentication Key Not Found\"}");
        Value in = qavo::support::pyjson::loads(r.body);
        if (!in.value("browserHtml", false)) return json(400, "{}");
        std::string url = in.at("url").get<std::string>();
        if (url.find("fail") != std::string::npos) return json(520, "{\"title\": \"Website Ban\"}");
        Value out = Value::object({{"url", url}, {"statusCode", 200}, {"browserHtml", "<html>rendered " + url + "</html>"}});
        return json(200, qavo::support::pyjson::dumps_compact(out));
    });
    Kwargs kw;
    kw.set("spider_type", "ZyteScrapeSpider");
    kw.set("zyte_api_key", "key");
    kw.set("custom_settings", Value::object({{"ZYTE_API_URL", zyte.url("/v1/extract")}}));
    scr::WebScraperExecutor ex({"https://example.com/p", "https://example.com/p", "https://example.com/fail"}, kw);
    auto pairs = ex.get_url_content_pairs();
    ASSERT_EQ(pairs.size(), 1u);  // the duplicate start address is fetched once; the ban is not reported
    EXPECT_EQ(pairs[0].first, "https://example.com/p");
    EXPECT_EQ(pairs[0].second.data, "<html>rendered https://example.com/p</html>");
    EXPECT_EQ(zyte.count("/v1/extract"), 1 + 3);  // the banned page: first try and two retries
}

TEST_F(Crawl, BrowserSpidersRenderScriptsAndPrintPages) {
    QAVO_REQUIRE_PREREQUISITE(qavo_vodoziv::downloader::html::scraper::scraper::browser::BrowserPageFetcher::available(),
                              "Chromium is not installed");
    auto pairs = run("PlaywrightScrapeSpider", {"/js.html", "/js.html", "/500.html"});
    ASSERT_EQ(pairs.size(), 1u);  // duplicate start addresses are filtered; the 500 is not reported
    EXPECT_NE(pairs[0].second.data.find("rendered by script"), std::string::npos);
    // The guard holds in the browser too.
    EXPECT_TRUE(run("PlaywrightScrapeSpider", {"/c.html"}, Value::object({{"block_private_addresses", true}})).empty());
    EXPECT_EQ(site.count("/c.html"), 0);

    // The PDF spider prints each HTML page reached through a link into its output folder.
    std::string dir = qavo::support::fs::make_temp_dir("pdf") + "/prints";
    Kwargs kw;
    kw.set("spider_type", "CrawlPDFSpider");
    kw.set("pdf_output", dir);
    kw.set("custom_settings", Value::object({{"BROWSER_LOOPBACK_ONLY", true}}));
    scr::WebScraperExecutor ex({site.url("/pdfstart.html")}, kw);
    auto printed = ex.get_url_content_pairs();
    EXPECT_EQ(addresses(printed), (std::set<std::string>{"/js.html", "/deep2.html"}));
    ASSERT_EQ(ex.saved_files().size(), 2u);
    for (const auto& [url, path] : ex.saved_files()) {
        EXPECT_EQ(path.rfind(dir + "/", 0), 0u);
        EXPECT_EQ(qavo::support::fs::read_file(path).substr(0, 5), "%PDF-");
    }
    qavo::support::fs::remove_all(dir.substr(0, dir.size() - 7));
}
