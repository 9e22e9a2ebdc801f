// The single-page spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

// The start addresses also serve as the hosts to keep to when no "allowed_domains" keyword is
// given.
ScrapeSpider::ScrapeSpider(Kwargs kwargs) : Spider(std::move(kwargs)) {
    start_urls = string_list("start_urls");
    init_allowed_domains(start_urls);
}

Value ScrapeSpider::custom_settings() const {
    return Value::object({{"LOG_LEVEL", "INFO"},
                          {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
                          {"CONCURRENT_REQUESTS", 100},
                          {"DNS_TIMEOUT", 180},
                          {"RETRY_TIMES", 2},
                          {"FEED_EXPORT_ENCODING", "utf-8"},
                          {"FILE_DIRECTORY_NAME", "files"}});
}

// dont_filter makes every start address get its own request, even when it repeats one already
// requested.
std::vector<Request> ScrapeSpider::start() {
    Request like;
    like.dont_filter = true;
    return requests_for(start_urls, like);
}

// The callback name is ignored: every response is reported once, and no further requests follow
// from it.
std::vector<Request> ScrapeSpider::call(const std::string&, const Response& response) {
    parse(response);
    return {};
}

std::string ScrapeSpider::get_content_type(const Response& response) { return content_type_text(response); }

// The HTML test is a substring match, so "text/html; charset=utf-8" counts while "application/pdf"
// gives empty bytes. report runs on both the success and the error path.
void ScrapeSpider::parse(const Response& response) {
    Item item;
    try {
        std::string type = get_content_type(response);
        item = type.find("text/html") != std::string::npos ? Item::bytes(response.body, type) : Item::bytes("");
    } catch (const std::exception& e) {
        logger().error(std::string("Error parsing response: ") + e.what());
        item = Item::error(e);
    }
    report(response.url, item);
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
