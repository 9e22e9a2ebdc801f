// The browser-rendered single-page spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

// "playwright_include_page" is added only when asked for; otherwise the key is absent rather than
// false. start and add_playwright both call this without asking for it.
Value browser_meta(bool include_page) {
    Value meta = Value::object();
    meta["playwright"] = true;
    if (include_page) meta["playwright_include_page"] = true;
    meta["playwright_page_methods"] =
        Value::array({Value::object({{"method", "wait_for_timeout"}, {"args", Value::array({5000})}})});
    return meta;
}

// Assigns the entries by key, so values already in `s` under these names are overwritten.
void add_throttled_queue(Value& s) {
    s["SCHEDULER_PRIORITY_QUEUE"] = "scrapy.pqueues.DownloaderAwarePriorityQueue";
    s["CONCURRENT_REQUESTS"] = 100;
    s["AUTOTHROTTLE_ENABLED"] = true;
    s["AUTOTHROTTLE_TARGET_CONCURRENCY"] = 3;
    s["DNS_TIMEOUT"] = 180;
    s["RETRY_TIMES"] = 2;
}

// The base entries come first, then the shared scheduling entries, then the reactor, feed, file
// and browser limits. Later assignments win over earlier ones for the same key.
Value browser_spider_settings() {
    const std::string handler = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler";
    Value s = Value::object({{"LOG_LEVEL", "INFO"},
                             {"DOWNLOAD_HANDLERS", Value::object({{"http", handler}, {"https", handler}})},
                             {"PLAYWRIGHT_LAUNCH_OPTIONS", Value::object({{"headless", true}})}});
    add_throttled_queue(s);
    s["TWISTED_REACTOR"] = "twisted.internet.asyncioreactor.AsyncioSelectorReactor";
    s["FEED_EXPORT_ENCODING"] = "utf-8";
    s["FILE_DIRECTORY_NAME"] = "files";
    s["PLAYWRIGHT_MAX_PAGES_PER_CONTEXT"] = 4;
    s["PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT"] = 180000;
    return s;
}

Value PlaywrightScrapeSpider::custom_settings() const { return browser_spider_settings(); }

// Unlike ScrapeSpider::start, this does not set dont_filter on the start requests.
std::vector<Request> PlaywrightScrapeSpider::start() {
    Request like;
    like.meta = browser_meta();
    return requests_for(start_urls, like);
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
