// The whole-site crawl spider: start pages and the pages they link to are rendered in the
// browser, deeper pages fetched plainly; every page reached through a link is reported.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

/// The crawl spider. Without "allowed_domains" the crawl keeps to the hosts of its start
/// addresses; DEPTH_LIMIT and CLOSESPIDER_PAGECOUNT bound it further when set.
class CrawlBaseSpider : public Spider {
public:
    explicit CrawlBaseSpider(Kwargs kwargs);
    std::string name() const override { return "crawl_spider"; }
    Value custom_settings() const override;
    std::vector<Request> start() override;
    std::vector<Request> call(const std::string& callback, const Response& response) override;
    void call_errback(const std::string& errback, const Request& request, const std::string& error) override;

    /// The rule's request hook: browser meta and the error handler on a link request.
    virtual Request& add_playwright(Request& request, const Response& response);
    /// The rule's page callback: reports the page, then answers the requests for its links.
    virtual std::vector<Request> parse_web(const Response& response);
    /// Plain requests for the page's links (canonical), each with `parse_web` as callback.
    virtual std::vector<Request> follow_selected_urls(const Response& response);
    /// Closes a browser page a failed request held.
    virtual void errback(const Request& request);

    std::vector<std::string> start_urls;

protected:
    /// The rule's link requests of a start page.
    std::vector<Request> requests_to_follow(const Response& response);
    /// Plain requests for the canonical links of an HTML page, each to `parse_web`.
    std::vector<Request> follow_links(const Response& response);
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
