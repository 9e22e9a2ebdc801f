// The whole-site crawl spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"

#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

CrawlBaseSpider::CrawlBaseSpider(Kwargs kwargs) : Spider(std::move(kwargs)) {
    start_urls = string_list("start_urls");
    init_allowed_domains(start_urls);
}

Value CrawlBaseSpider::custom_settings() const {
    const std::string handler = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler";
    return Value::object({{"LOG_LEVEL", "INFO"},
                          {"DOWNLOAD_HANDLERS", Value::object({{"http", handler}, {"https", handler}})},
                          {"PLAYWRIGHT_LAUNCH_OPTIONS", Value::object({{"headless", true}})},
                          {"TWISTED_REACTOR", "twisted.internet.asyncioreactor.AsyncioSelectorReactor"},
                          {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 8},
                          {"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000},
                          {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
                          {"CONCURRENT_REQUESTS", 100},
                          {"DNS_TIMEOUT", 180},
                          {"RETRY_TIMES", 2},
                          {"FEED_EXPORT_ENCODING", "utf-8"},
                          {"FILE_DIRECTORY_NAME", "files"},
                          {"DOWNLOAD_TIMEOUT", 180}});
}

std::vector<Request> CrawlBaseSpider::start() {
    Request like;
    like.meta = browser_meta();
    like.errback = "errback";
    return requests_for(start_urls, like);
}

Request& CrawlBaseSpider::add_playwright(Request& request, const Response&) {
    Value page = browser_meta();
    for (auto& [k, v] : page.items()) request.meta[k] = v;
    request.errback = "errback";
    return request;
}

std::vector<Request> CrawlBaseSpider::requests_to_follow(const Response& response) {
    std::vector<Request> out = follow_links(response);
    for (auto& r : out) {
        r.meta["rule"] = 0;
        add_playwright(r, response);
    }
    return out;
}

std::vector<Request> CrawlBaseSpider::follow_links(const Response& response) {
    if (!response.is_html()) return {};
    Request like;
    like.callback = "parse_web";
    return requests_for(detail::extract_links(response.body, response.url, true), like);
}

std::vector<Request> CrawlBaseSpider::call(const std::string& callback, const Response& response) {
    if (callback == "parse_web") return parse_web(response);
    // A start page: reported to nobody; the rule takes its links.
    return requests_to_follow(response);
}

std::vector<Request> CrawlBaseSpider::parse_web(const Response& response) {
    try {
        std::string type = content_type_text(response);
        Item item = type.find("text/html") != std::string::npos ? Item::bytes(response.body, type) : Item::bytes("");
        report(response.url, item);
    } catch (const std::exception& e) {
        logger().error(std::string("Failed to parse web: ") + e.what());
        report(response.url, Item::error(e));
    }
    return follow_selected_urls(response);
}

std::vector<Request> CrawlBaseSpider::follow_selected_urls(const Response& response) {
    return follow_links(response);
}

void CrawlBaseSpider::call_errback(const std::string& name, const Request& request, const std::string&) {
    if (name == "errback") errback(request);
}

void CrawlBaseSpider::errback(const Request&) {
    auto& page = current_browser_page();
    if (page) {
        page->close();
        page.reset();
    }
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
