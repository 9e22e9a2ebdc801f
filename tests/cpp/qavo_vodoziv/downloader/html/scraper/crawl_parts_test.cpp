// The crawl engine's parts: robots.txt rules, canonical addresses, link extraction, crawl rules,
// sitemaps.
#include <gtest/gtest.h>

#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/robots.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/sitemap.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/rules.hpp"
#include "test_site.hpp"

namespace detail = qavo_vodoziv::downloader::html::scraper::scraper::detail;

TEST(RobotsRules, FollowsGoogleMatching) {
    detail::RobotsRules rules(
        "User-agent: *\nDisallow: /private/\nAllow: /private/open\nDisallow: /*.pdf$\nDisallow: /tmp*\n"
        "\nUser-agent: qavo_vodoziv-crawler\nUser-agent: other\nDisallow: /only-us/\n# comment\n"
        "Sitemap: /s.xml\n");
    struct Case {
        const char* url;
        const char* agent;
        bool allowed;
    } cases[] = {
        {"http://h/private/x", "somebot", false},
        {"http://h/private/open.html", "somebot", true},  // the longer Allow wins
        {"http://h/doc.pdf", "somebot", false},
        {"http://h/doc.pdf?x=1", "somebot", true},        // "$" anchors the end
        {"http://h/tmpfile", "somebot", false},
        {"http://h/page", "somebot", true},
        {"http://h/robots.txt", "somebot", true},
        // A crawler named by its own group obeys only that group.
        {"http://h/private/x", "qavo_vodoziv-crawler", true},
        {"http://h/only-us/a", "qavo_vodoziv-crawler", false},
        {"http://h/only-us/a", "somebot", true},
    };
    for (const auto& c : cases) EXPECT_EQ(rules.allowed(c.url, c.agent), c.allowed) << c.url << " " << c.agent;
    // Rules built from nothing allow every address.
    EXPECT_TRUE(detail::RobotsRules().allowed("http://h/x", "a"));
    // The Sitemap key matches in any case, with or without a space after the colon; a relative
    // value is resolved against the robots.txt address, and other lines are ignored.
    EXPECT_EQ(detail::sitemap_urls_from_robots("SITEMAP: /s.xml\nsitemap:http://o/t.xml\nAllow: /\n", "http://h/robots.txt"),
              (std::vector<std::string>{"http://h/s.xml", "http://o/t.xml"}));
}

// Host lower-cased, query pairs sorted by name, fragment dropped, an empty path becomes "/",
// spaces and non-ASCII bytes percent-encoded, escapes upper-cased, and empty values kept.
TEST(CanonicalizeUrl, SortsQueryDropsFragmentAndNormalises) {
    std::pair<const char*, const char*> cases[] = {
        {"http://Example.COM/a?b=2&a=1#frag", "http://example.com/a?a=1&b=2"},
        {"http://example.com", "http://example.com/"},
        {"http://example.com/a b/%7e", "http://example.com/a%20b/%7E"},
        {"http://example.com/caf\xc3\xa9", "http://example.com/caf%C3%A9"},
        {"http://example.com/?x=&a=1", "http://example.com/?a=1&x="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(detail::canonicalize_url(in), out) << in;
}

TEST(ExtractLinks, ResolvesFiltersAndDeduplicates) {
    std::string html =
        "<html><head><base href=\"/dir/\"></head><body><a href=\" x.html \">x</a><a href=\"x.html#f\">dup</a>"
        "<area href=\"/y.html\"><a href=\"f.PDF\">pdf</a><a href=\"mailto:a@b\">m</a><a href=\"javascript:1\">j</a>"
        "<a>none</a><a href=\"http://o.example/z\">z</a></body></html>";
    // The base href turns the trimmed " x.html " into /dir/x.html; x.html#f resolves to the same
    // address and is dropped as a duplicate. The <area> link is kept, while f.PDF, mailto and
    // javascript are not; order is first seen.
    EXPECT_EQ(detail::extract_links(html, "http://h.example/p/q.html", true),
              (std::vector<std::string>{"http://h.example/dir/x.html", "http://h.example/y.html", "http://o.example/z"}));
    // anchor_hrefs returns raw href values of <a> elements only, untrimmed and unresolved; the
    // <area> and the href-less <a> are absent.
    EXPECT_EQ(detail::anchor_hrefs(html), (std::vector<std::string>{" x.html ", "x.html#f", "f.PDF", "mailto:a@b",
                                                                    "javascript:1", "http://o.example/z"}));
    // Domain membership follows label boundaries: a subdomain matches, but a host merely ending in
    // the same letters does not.
    EXPECT_TRUE(detail::host_in_domain("www.example.com", "example.com"));
    EXPECT_FALSE(detail::host_in_domain("badexample.com", "example.com"));
}

// With no options, duplicates are judged by canonical form yet the first raw form is kept:
// /news/1?a=1&b=2 disappears behind the nav's /news/1?b=2&a=1#c, and the .pdf link is always
// dropped.
TEST(LinkExtractor, FiltersByPatternDomainAndRegion) {
    namespace sc = qavo_vodoziv::downloader::html::scraper::scraper;
    sc::Response page;
    page.url = "http://h.example/dir/";
    page.headers = {{"content-type", "text/html"}};
    page.body =
        "<html><body><nav><a href=\"/about\">about</a><a href=\"/news/1?b=2&a=1#c\">n1</a></nav>"
        "<div id=\"main\"><a href=\"/news/1?a=1&b=2\">n1 again</a><a href=\"http://sub.h.example/news/2\">n2</a>"
        "<a href=\"http://o.example/news/3\">n3</a><a href=\"/news/4.pdf\">pdf</a></div></body></html>";
    auto links = [&](const qavo::support::Value& options) { return sc::LinkExtractor::from_value(options).extract_links(page); };
    using V = qavo::support::Value;
    struct Case {
        V options;
        std::vector<std::string> links;
    } cases[] = {
        {V::object(),
         {"http://h.example/about", "http://h.example/news/1?b=2&a=1#c", "http://sub.h.example/news/2",
          "http://o.example/news/3"}},
        {V::object({{"allow", "/news/"}, {"deny", V::array({"o\\.example"})}, {"canonicalize", true}}),
         {"http://h.example/news/1?a=1&b=2", "http://sub.h.example/news/2"}},
        {V::object({{"allow_domains", "h.example"}, {"deny_domains", V::array({"sub.h.example"})}}),
         {"http://h.example/about", "http://h.example/news/1?b=2&a=1#c"}},
        {V::object({{"restrict_xpaths", "//div[@id='main']"}, {"unique", false}}),
         {"http://h.example/news/1?a=1&b=2", "http://sub.h.example/news/2", "http://o.example/news/3"}},
        {V::object({{"restrict_xpaths", V::array({"//div", "//nav"})}, {"allow", "news"}}),
         {"http://h.example/news/1?a=1&b=2", "http://sub.h.example/news/2", "http://o.example/news/3"}},
    };
    // In the last case, regions follow the order of their XPaths, so //div's links come first and
    // the nav copy of news/1 is dropped as a duplicate even though nav comes first in the page.
    for (const auto& c : cases) EXPECT_EQ(links(c.options), c.links) << c.options.dump();
    // Not HTML: no links.
    page.headers = {{"content-type", "application/json"}};
    // A non-HTML content type yields no links whatever the body holds.
    EXPECT_TRUE(links(V::object()).empty());
}

// follow defaults to true without a callback and to false with one, unless set outright.
TEST(Rule, FollowsByDefaultOnlyWithoutCallbackAndCrossesAsData) {
    namespace sc = qavo_vodoziv::downloader::html::scraper::scraper;
    using V = qavo::support::Value;
    EXPECT_TRUE(sc::Rule::from_value(V::object()).follow());
    EXPECT_FALSE(sc::Rule::from_value(V::object({{"callback", "parse_web"}})).follow());
    EXPECT_TRUE(sc::Rule::from_value(V::object({{"callback", "parse_web"}, {"follow", true}})).follow());
    V rule = V::object({{"link_extractor", V::object({{"allow", "a"}, {"canonicalize", true}})},
                        {"callback", "parse_web"},
                        {"process_request", "add_playwright"}});
    // Round trip: a second pass must give the same value, a lone allow string comes back as an
    // array, and follow stays null when never set, so its default still depends on the callback.
    V back = sc::Rule::from_value(rule).to_value();
    EXPECT_EQ(back, sc::Rule::from_value(back).to_value());
    EXPECT_EQ(back["link_extractor"]["allow"], V::array({"a"}));
    EXPECT_TRUE(back["follow"].is_null());
    sc::Rule with_function;
    with_function.callback_fn = [](const sc::Response&) { return std::vector<sc::Request>{}; };
    // A C++ function callback cannot be written as data, so to_value throws.
    EXPECT_THROW(with_function.to_value(), qavo::support::TypeError);
}

// loc text is trimmed, a <url> with no loc is skipped, and alternates appear only when asked for,
// right after their own entry.
TEST(Sitemap, ParsesIndexesUrlsetsAndAlternatesWithoutEntities) {
    auto s = detail::parse_sitemap(
        "<?xml version=\"1.0\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
        "xmlns:xhtml=\"http://www.w3.org/1999/xhtml\"><url><loc> http://h/a </loc>"
        "<xhtml:link rel=\"alternate\" hreflang=\"de\" href=\"http://h/de/a\"/></url><url><lastmod>x</lastmod></url>"
        "<url><loc>http://h/b</loc></url></urlset>");
    EXPECT_EQ(s.type, "urlset");
    EXPECT_EQ(detail::iterloc(s, false), (std::vector<std::string>{"http://h/a", "http://h/b"}));
    EXPECT_EQ(detail::iterloc(s, true), (std::vector<std::string>{"http://h/a", "http://h/de/a", "http://h/b"}));

    // An external entity is neither fetched nor expanded.
    auto xxe = detail::parse_sitemap(
        "<?xml version=\"1.0\"?><!DOCTYPE u [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"
        "<urlset><url><loc>http://h/&e;</loc></url></urlset>");
    // The entity reference is not expanded: the one entry keeps no text from the named file.
    ASSERT_EQ(xxe.entries.size(), 1u);
    EXPECT_EQ(xxe.entries[0].loc.find("etc"), std::string::npos);
    // Input that is not XML gives an empty type rather than throwing.
    EXPECT_EQ(detail::parse_sitemap("not xml at all").type, "");

    // One MiB of a single repeated byte compresses small: a 2 MiB cap returns it whole, while a
    // 1000-byte cap gives no value at all.
    std::string big(1 << 20, 'a');
    auto z = qavo::testing::gzip(big);
    EXPECT_TRUE(detail::is_gzip(z));
    EXPECT_EQ(detail::gunzip(z, 1 << 21).value_or(""), big);
    EXPECT_FALSE(detail::gunzip(z, 1000).has_value());  // bounded: a gzip bomb stops at the size cap
}
