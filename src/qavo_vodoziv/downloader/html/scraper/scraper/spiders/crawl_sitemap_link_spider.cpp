// The sitemap link spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.hpp"

#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

// Reports the page addresses that sitemaps list, reusing the sitemap spider's handling of
// robots.txt, indexes and urlsets but changing what happens at the leaves. Without is_follow_page,
// _parse_urlset reports each location with a "link" marker and fetches nothing. With it, the pages
// are requested and _handle_response reports each as "link"; links followed from them get the
// empty page_meta, so no browser options. The settings turn off obeying robots.txt and set the
// asyncio reactor.
Value CrawlSitemapLinkSpider::custom_settings() const {
    Value s = Value::object({{"LOG_LEVEL", "INFO"}});
    add_throttled_queue(s);
    s["TWISTED_REACTOR"] = "twisted.internet.asyncioreactor.AsyncioSelectorReactor";
    s["FEED_EXPORT_ENCODING"] = "utf-8";
    s["ROBOTSTXT_OBEY"] = false;
    return s;
}

void CrawlSitemapLinkSpider::from_crawler() {
    CrawlSitemapSpider::from_crawler();
    if (const Value* v = kwargs_.find("LOG_LEVEL")) settings.set("LOG_LEVEL", *v);
    if (const Value* v = kwargs_.find("LOG_FILE")) settings.set("LOG_FILE", *v);
}

std::vector<Request> CrawlSitemapLinkSpider::_parse_urlset(const detail::Sitemap& it) {
    if (is_follow_page) {
        Request like;
        like.callback = "parse";
        return requests_for(locations(it), like);
    }
    // Locations are reported as listed, without passing through safe_url.
    for (const auto& loc : detail::iterloc(it, sitemap_alternate_links)) report(loc, Item::text("link"));
    return {};
}

void CrawlSitemapLinkSpider::_handle_response(const Response& response) {
    try {
        report(response.url, Item::bytes("link"));
    } catch (const std::exception& e) {
        logger().error("Failed to parse: " + response.url);
        logger().error(std::string("Failed to parse: ") + e.what());
        report(response.url, Item::bytes("error link"));
    }
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
