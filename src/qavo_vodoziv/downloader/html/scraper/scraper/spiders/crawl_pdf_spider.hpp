// The crawl spider that prints every HTML page reached through a link to a PDF file.
#pragma once

#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

/// `CrawlBaseSpider` whose browser pages stay open until printed. The files go to the folder
/// of the keyword "pdf_output" (the working folder by default, created when missing), named by
/// the first 60 characters of the cleaned address + ".pdf", with "_1", "_2", ... added before
/// the extension when that name is taken; each path is told to `file_saved`.
class CrawlPDFSpider : public CrawlBaseSpider {
public:
    using CrawlBaseSpider::CrawlBaseSpider;
    std::string name() const override { return "crawl_pdf_spider"; }
    std::vector<Request> start() override;
    Request& add_playwright(Request& request, const Response& response) override;
    std::vector<Request> parse_web(const Response& response) override;

    /// The path a page's print is written to.
    std::string pdf_path(const std::string& url) const;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
