// The spider classes by name.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper {

// Matching is exact and case-sensitive. The crawl process builds its spider here from the class
// name the executor sends, and any other name throws ValueError.
std::unique_ptr<Spider> make_spider(const std::string& class_name, Kwargs kwargs) {
    using namespace spiders;
    if (class_name == "ScrapeSpider") return std::make_unique<ScrapeSpider>(std::move(kwargs));
    if (class_name == "PlaywrightScrapeSpider") return std::make_unique<PlaywrightScrapeSpider>(std::move(kwargs));
    if (class_name == "ZyteScrapeSpider") return std::make_unique<ZyteScrapeSpider>(std::move(kwargs));
    if (class_name == "CrawlBaseSpider") return std::make_unique<CrawlBaseSpider>(std::move(kwargs));
    if (class_name == "CrawlSitemapSpider") return std::make_unique<CrawlSitemapSpider>(std::move(kwargs));
    if (class_name == "CrawlSitemapLinkSpider") return std::make_unique<CrawlSitemapLinkSpider>(std::move(kwargs));
    if (class_name == "CrawlPDFSpider") return std::make_unique<CrawlPDFSpider>(std::move(kwargs));
    throw qavo::support::ValueError("Unknown spider class: " + class_name);
}

// This must name the same sitemap classes as above. The executor uses it to decide whether its
// addresses go under "sitemap_urls" or "start_urls".
bool is_sitemap_spider(const std::string& class_name) {
    return class_name == "CrawlSitemapSpider" || class_name == "CrawlSitemapLinkSpider";
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper
