// The single-page spider that fetches through the Zyte API, which renders pages on its side.
#pragma once

#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/scrape_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

/// Reports each start page with the rendered HTML the service answers, whatever its type.
/// The service address is the setting ZYTE_API_URL (Zyte's own by default).
class ZyteScrapeSpider : public ScrapeSpider {
public:
    using ScrapeSpider::ScrapeSpider;
    std::string name() const override { return "zyte_scrape_spider"; }
    Value custom_settings() const override;
    /// Also sets ZYTE_API_KEY from the keyword "zyte_api_key".
    void from_crawler() override;
    std::vector<Request> start() override;
    void parse(const Response& response) override;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
