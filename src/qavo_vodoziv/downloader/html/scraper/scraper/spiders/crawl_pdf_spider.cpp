// The crawl-to-PDF spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.hpp"

#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"
#include "qavo_vodoziv/downloader/html/utils/web_utils.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {
// Prints each HTML page the crawl reaches to a PDF file, using the browser page held for that
// response. start and add_playwright both request browser meta with the flag true and route
// failures to errback, so start requests and followed ones alike keep their page open for
// parse_web. parse_web prints the page to the path pdf_path chooses, closes and releases the page,
// and reports the body as the item. Non-HTML responses are reported with an empty item, and any
// failure as an error item.
std::vector<Request> CrawlPDFSpider::start() {
    Request like;
    like.meta = browser_meta(true);
    like.errback = "errback";
    return requests_for(start_urls, like);
}

Request& CrawlPDFSpider::add_playwright(Request& request, const Response&) {
    Value page = browser_meta(true);
    // Browser options are merged key by key, so the request's other meta entries stay.
    for (auto& [k, v] : page.items()) request.meta[k] = v;
    request.errback = "errback";
    return request;
}

std::string CrawlPDFSpider::pdf_path(const std::string& url) const {
    std::string folder = kwargs_.get_or<std::string>("pdf_output", ".");
    qavo::support::fs::create_folder(folder);
    std::string stem = qavo::support::text::slice(utils::clean_url(url), 0, 60);
    std::string path = qavo::support::fs::join(folder, stem + ".pdf");
    // Counts up to a free name: with stem.pdf and stem_1.pdf present, the result is stem_2.pdf.
    for (int n = 1; qavo::support::fs::exists(path); ++n)
        path = qavo::support::fs::join(folder, stem + "_" + std::to_string(n) + ".pdf");
    return path;
}

std::vector<Request> CrawlPDFSpider::parse_web(const Response& response) {
    try {
        std::string type = content_type_text(response);
        Item item = Item::bytes("");
        if (type.find("text/html") != std::string::npos) {
            auto& page = current_browser_page();
            if (!page) throw qavo::support::KeyError("playwright_page");
            std::string path = pdf_path(response.url);
            // held keeps the page alive after page.reset() empties the spider's slot; a failed
            // print still closes and releases the page before the error reaches the outer handler.
            std::shared_ptr<HeldPage> held = page;
            try {
                held->pdf(path);
            } catch (...) {
                held->close();
                page.reset();
                throw;
            }
            held->close();
            page.reset();
            logger().info("Saved PDF for " + response.url);
            if (file_saved) file_saved(response.url, path);
            item = Item::bytes(response.body, type);
        }
        report(response.url, item);
    } catch (const std::exception& e) {
        logger().error(std::string("Failed to parse web: ") + e.what());
        report(response.url, Item::error(e));
    }
    return {};
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
