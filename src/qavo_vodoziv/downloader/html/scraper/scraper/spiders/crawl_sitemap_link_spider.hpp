// The sitemap link spider: reports the page addresses that sitemaps list, with a marker in
// place of the page, fetching pages only when asked to follow them.
#pragma once

#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

class CrawlSitemapLinkSpider : public CrawlSitemapSpider {
public:
    using CrawlSitemapSpider::CrawlSitemapSpider;
    std::string name() const override { return "crawl_sitemap_link_spider"; }
    Value custom_settings() const override;
    /// The sitemap spider's settings, then the keywords LOG_LEVEL and LOG_FILE.
    void from_crawler() override;
    std::vector<Request> _parse_urlset(const detail::Sitemap& it) override;
    void _handle_response(const Response& response) override;

protected:
    Value page_meta() const override { return Value::object(); }
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
