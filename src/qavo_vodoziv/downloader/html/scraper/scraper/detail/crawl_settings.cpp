// The crawl engine's settings read from the crawl's Settings.
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/crawl_settings.hpp"

#include <algorithm>

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

CrawlSettings read_crawl_settings(const Settings& s) {
    CrawlSettings c;
    // Zero or negative limits become 1, so at least one request can run.
    c.concurrency = std::max<long long>(1, s.get_int("CONCURRENT_REQUESTS", 16));
    c.per_slot = std::max<long long>(1, s.get_int("CONCURRENT_REQUESTS_PER_DOMAIN", 8));
    c.delay = s.get_double("DOWNLOAD_DELAY", 0);
    TransferSettings& t = c.transfer;
    t.timeout = s.get_double("DOWNLOAD_TIMEOUT", 180);
    // The connect timeout never exceeds the whole timeout: DOWNLOAD_TIMEOUT 30 with DNS_TIMEOUT 60
    // gives 30.
    t.connect_timeout = std::min(t.timeout, s.get_double("DNS_TIMEOUT", 60));
    // When retries are disabled, RETRY_TIMES is not read and the count is 0.
    c.retries = s.get_bool("RETRY_ENABLED", true) ? s.get_int("RETRY_TIMES", 2) : 0;
    c.max_redirects = s.get_int("REDIRECT_MAX_TIMES", 20);
    c.obey_robots = s.get_bool("ROBOTSTXT_OBEY", false);
    // A negative size is clamped to 0, which means no bound, before the cast to unsigned.
    t.max_size = static_cast<unsigned long long>(std::max<long long>(0, s.get_int("DOWNLOAD_MAXSIZE", 0)));
    c.depth_limit = s.get_int("DEPTH_LIMIT", 0);
    c.page_limit = s.get_int("CLOSESPIDER_PAGECOUNT", 0);
    c.time_limit = s.get_double("CLOSESPIDER_TIMEOUT", 0);
    t.user_agent = s.get_string("USER_AGENT", "qavo_vodoziv-crawler/1.0");
    // The default is the user agent up to its first '/'. "qavo_vodoziv-crawler/1.0" gives
    // "qavo_vodoziv-crawler"; with no '/', the whole user agent is used.
    c.robots_agent = s.get_string("ROBOTSTXT_USER_AGENT", t.user_agent.substr(0, t.user_agent.find('/')));
    t.block_private = s.get_bool("BLOCK_PRIVATE_ADDRESSES", false);
    t.zyte = s.handler_is("scrapy_zyte_api");
    t.zyte_key = s.get_string("ZYTE_API_KEY");
    t.zyte_url = s.get_string("ZYTE_API_URL", "https://api.zyte.com/v1/extract");
    c.browser = s.handler_is("scrapy_playwright");
    c.max_pages = std::max<long long>(1, s.get_int("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 8));
    if (s.get_bool("AUTOTHROTTLE_ENABLED", false)) {
        long long target = s.get_int("AUTOTHROTTLE_TARGET_CONCURRENCY", 1);
        // Autothrottle can only lower the per-host limit. per_slot 8 with target 2 gives 2, and a
        // target of 0 or less leaves it unchanged.
        if (target > 0) c.per_slot = std::min<long long>(c.per_slot, std::max<long long>(target, 1));
    }
    return c;
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
