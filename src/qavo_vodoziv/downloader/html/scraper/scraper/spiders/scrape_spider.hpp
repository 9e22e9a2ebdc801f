// The single-page spider: each start address fetched once and reported, no links followed.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

/// Reports each start page: its body when it is HTML, empty bytes otherwise, the error when
/// reading its type fails.
class ScrapeSpider : public Spider {
public:
    explicit ScrapeSpider(Kwargs kwargs);
    std::string name() const override { return "scrape_spider"; }
    Value custom_settings() const override;
    std::vector<Request> start() override;
    std::vector<Request> call(const std::string& callback, const Response& response) override;

    /// Reports the page; yields no further requests.
    virtual void parse(const Response& response);
    /// The Content-Type header as text (UnicodeDecodeError for bytes that are not UTF-8).
    virtual std::string get_content_type(const Response& response);

    std::vector<std::string> start_urls;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
