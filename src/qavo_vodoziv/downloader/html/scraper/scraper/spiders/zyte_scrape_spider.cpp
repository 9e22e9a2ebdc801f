// The Zyte scrape spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

Value ZyteScrapeSpider::custom_settings() const {
    const std::string handler = "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler";
    return Value::object(
        {{"LOG_LEVEL", "INFO"},
         {"DOWNLOAD_HANDLERS", Value::object({{"http", handler}, {"https", handler}})},
         {"DOWNLOADER_MIDDLEWARES", Value::object({{"scrapy_zyte_api.ScrapyZyteAPIDownloaderMiddleware", 1000}})},
         {"REQUEST_FINGERPRINTER_CLASS", "scrapy_zyte_api.ScrapyZyteAPIRequestFingerprinter"},
         {"ZYTE_API_TRANSPARENT_MODE", true},
         {"ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED", true},
         {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
         {"CONCURRENT_REQUESTS", 100},
         {"AUTOTHROTTLE_ENABLED", true},
         {"AUTOTHROTTLE_TARGET_CONCURRENCY", 3},
         {"DNS_TIMEOUT", 180},
         {"RETRY_TIMES", 2},
         {"FEED_EXPORT_ENCODING", "utf-8"},
         {"FILE_DIRECTORY_NAME", "files"}});
}

void ZyteScrapeSpider::from_crawler() {
    ScrapeSpider::from_crawler();
    if (const Value* key = kwargs_.find("zyte_api_key")) settings.set("ZYTE_API_KEY", *key);
}

std::vector<Request> ZyteScrapeSpider::start() {
    Request like;
    like.meta["zyte_api_automap"] = Value::object({{"browserHtml", true}});
    return requests_for(start_urls, like);
}

void ZyteScrapeSpider::parse(const Response& response) {
    report(response.url, Item::bytes(response.body, response.header("content-type").value_or("")));
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
