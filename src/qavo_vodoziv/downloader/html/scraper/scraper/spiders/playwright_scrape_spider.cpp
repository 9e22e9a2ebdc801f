// The browser-rendered single-page spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

Value browser_meta(bool include_page) {
    Value meta = Value::object();
    meta["playwright"] = true;
    if (include_page) meta["playwright_include_page"] = true;
    meta["playwright_page_methods"] =
        Value::array({Value::object({{"method", "wait_for_timeout"}, {"args", Value::array({5000})}})});
    return meta;
}

Value PlaywrightScrapeSpider::custom_settings() const {
    const std::string handler = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler";
    return Value::object({{"LOG_LEVEL", "INFO"},
                          {"DOWNLOAD_HANDLERS", Value::object({{"http", handler}, {"https", handler}})},
                          {"PLAYWRIGHT_LAUNCH_OPTIONS", Value::object({{"headless", true}})},
                          {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
                          {"CONCURRENT_REQUESTS", 100},
                          {"AUTOTHROTTLE_ENABLED", true},
                          {"AUTOTHROTTLE_TARGET_CONCURRENCY", 3},
                          {"DNS_TIMEOUT", 180},
                          {"RETRY_TIMES", 2},
                          {"TWISTED_REACTOR", "twisted.internet.asyncioreactor.AsyncioSelectorReactor"},
                          {"FEED_EXPORT_ENCODING", "utf-8"},
                          {"FILE_DIRECTORY_NAME", "files"},
                          {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 4},
                          {"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000}});
}

std::vector<Request> PlaywrightScrapeSpider::start() {
    Request like;
    like.meta = browser_meta();
    return requests_for(start_urls, like);
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
