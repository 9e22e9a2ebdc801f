// The Zyte scrape spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"

#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

// The Zyte handler serves both schemes, alongside its middleware and fingerprinter. The shared
// scheduling entries are added after them, and the feed and file entries last.
Value ZyteScrapeSpider::custom_settings() const {
    const std::string handler = "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler";
    Value s = Value::object(
        {{"LOG_LEVEL", "INFO"},
         {"DOWNLOAD_HANDLERS", Value::object({{"http", handler}, {"https", handler}})},
         {"DOWNLOADER_MIDDLEWARES", Value::object({{"scrapy_zyte_api.ScrapyZyteAPIDownloaderMiddleware", 1000}})},
         {"REQUEST_FINGERPRINTER_CLASS", "scrapy_zyte_api.ScrapyZyteAPIRequestFingerprinter"},
         {"ZYTE_API_TRANSPARENT_MODE", true},
         {"ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED", true}});
    add_throttled_queue(s);
    s["FEED_EXPORT_ENCODING"] = "utf-8";
    s["FILE_DIRECTORY_NAME"] = "files";
    return s;
}

// The key is copied into the settings only after the base setup. Without the keyword, the setting
// is left as it was.
void ZyteScrapeSpider::from_crawler() {
    ScrapeSpider::from_crawler();
    if (const Value* key = kwargs_.find("zyte_api_key")) settings.set("ZYTE_API_KEY", *key);
}

// The automap meta asks the service for the rendered browser HTML of each start page. dont_filter
// is not set here.
std::vector<Request> ZyteScrapeSpider::start() {
    Request like;
    like.meta["zyte_api_automap"] = Value::object({{"browserHtml", true}});
    return requests_for(start_urls, like);
}

// There is no type test and no error path: the body is always reported as bytes, with the
// response's content-type header or an empty type.
void ZyteScrapeSpider::parse(const Response& response) {
    report(response.url, Item::bytes(response.body, response.header("content-type").value_or("")));
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
