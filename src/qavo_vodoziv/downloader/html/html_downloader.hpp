// The scraper-backed HTML downloader: pages, page lists, whole sites and sitemaps saved as
// downloaded HTML JSON through the web scraper; sitemap page lists written to a text file.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qavo_vodoziv/downloader/base_downloader.hpp"
#include "qavo_vodoziv/downloader/html/scraper/web_scraper_executor.hpp"
#include "platform/qavo_core/logger.hpp"

namespace qavo_vodoziv::downloader::html {

using scraper::Item;
using qavo::support::Value;

/// Runs one crawl per call (WebScraperExecutor) and saves each reported page. Keywords given
/// at construction are the defaults of every call; a call's own keywords replace them.
///
/// Keywords read here: "include_markdown" (add a Markdown rendering), "spider_type", and
/// "allow_private_addresses" (false unless a caller sets it: pages on loopback, private and
/// other non-public addresses are refused). Everything is handed to the spider.
class HTMLDownloader : public BaseDownloader {
public:
    static constexpr int URL_INDEX = 0;
    static constexpr int CONTENT_INDEX = 1;
    using Pairs = std::vector<std::pair<std::string, Item>>;

    explicit HTMLDownloader(Kwargs kwargs = Kwargs());

    /// One page: ItemScrapeFailedException for an address that is not valid, for a crawl that
    /// reports nothing and for a page that failed; answers the one path written.
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override;
    /// Pages of a list: failed pages are logged and skipped.
    virtual std::vector<std::string> download_from_multiple_urls(const std::vector<std::string>& urls,
                                                                 const std::string& output, const Kwargs& kwargs);
    /// A whole site from its start addresses (default spider CrawlBaseSpider).
    std::vector<std::string> download_crawl(const std::vector<std::string>& urls, const std::string& output,
                                            const std::optional<std::string>& spider_type, const Kwargs& kwargs);
    /// The pages sitemaps list (default spider CrawlSitemapSpider).
    std::vector<std::string> download_sitemap(const std::vector<std::string>& urls, const std::string& output,
                                              const std::optional<std::string>& spider_type, const Kwargs& kwargs);
    /// The page addresses sitemaps list, one a line, written to
    /// `<output>/<%Y_%m_%d_%H_%M_%S>_sitemap_links.txt` (a "_1", "_2", ... suffix when the name
    /// is taken; the folder is created); answers the path.
    std::string download_sitemap_links(const std::vector<std::string>& urls, const std::string& output,
                                       const std::optional<std::string>& spider_type);

    /// The saved page record of a reported page.
    Value _convert_to_json(const std::string& url, const Item& html_content, bool include_markdown = false) const;
    /// Saves the record into `output`; answers the path.
    std::string _save_web_content(const std::string& url, const Item& html_content, const std::string& output,
                                  bool include_markdown = false) const;

    std::string class_name() const override { return "HTMLDownloader"; }
    const Kwargs& kwargs() const { return kwargs_; }
    /// The logger, named after the object's class.
    const qavo::platform::qavo_core::LoggerPtr& logger() const { return logger_; }

protected:
    /// Runs the crawl (a seam for tests and hosts).
    virtual Pairs scrape(const std::vector<std::string>& urls, const Kwargs& merged);
    /// The constructor's keywords with the call's set over them.
    Kwargs merged(const Kwargs& call) const;

    Kwargs kwargs_;
    qavo::platform::qavo_core::LoggerPtr logger_;

private:
    std::vector<std::string> crawl_with(const std::vector<std::string>& urls, const std::string& output,
                                        const std::optional<std::string>& spider_type, const Kwargs& kwargs,
                                        const char* default_spider);
};

}  // namespace qavo_vodoziv::downloader::html
