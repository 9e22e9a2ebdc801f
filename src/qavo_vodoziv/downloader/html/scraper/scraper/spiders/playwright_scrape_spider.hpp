// The single-page spider whose pages a headless browser loads and renders.
#pragma once

#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

/// The browser meta of a page request: rendered, then a 5000 ms wait before the HTML is taken.
Value browser_meta(bool include_page = false);

/// Appends the scheduling entries several spiders share, in their order: the downloader-aware
/// queue, 100 requests in flight, auto-throttling towards 3 per site, DNS time-out, retries.
void add_throttled_queue(Value& settings);

/// The settings of the browser-rendered single-page spider (the sitemap spider's start with them).
Value browser_spider_settings();

/// `ScrapeSpider` with browser-rendered start pages.
class PlaywrightScrapeSpider : public ScrapeSpider {
public:
    using ScrapeSpider::ScrapeSpider;
    std::string name() const override { return "playwright_scrape_spider"; }
    Value custom_settings() const override;
    std::vector<Request> start() override;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
