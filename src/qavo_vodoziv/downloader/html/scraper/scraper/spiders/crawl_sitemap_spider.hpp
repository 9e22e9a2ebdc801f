// The sitemap spider: reads robots.txt files, sitemap indexes and sitemaps, renders every
// listed page in the browser and reports it; on request follows the pages' absolute links.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/sitemap.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

/// The sitemap crawl spider. Without "allowed_domains" it keeps to the hosts of its sitemap
/// addresses; an empty list puts no limit on hosts.
class CrawlSitemapSpider : public Spider {
public:
    explicit CrawlSitemapSpider(Kwargs kwargs);
    std::string name() const override { return "crawl_sitemap_spider"; }
    Value custom_settings() const override;
    std::vector<Request> start() override;
    std::vector<Request> call(const std::string& callback, const Response& response) override;

    /// Reports the page, then (with `is_follow_page`) answers the requests for its links.
    virtual std::vector<Request> parse(const Response& response);
    virtual void _handle_response(const Response& response);
    /// Requests for the page's absolute links (scheme and host present).
    virtual std::vector<Request> _follow_links(const Response& response);
    virtual std::vector<Request> _parse_sitemap(const Response& response);
    virtual std::vector<Request> _parse_robots_txt(const Response& response);
    virtual std::vector<Request> _parse_sitemap_body(const Response& response);
    virtual std::vector<Request> _parse_sitemap_index(const detail::Sitemap& it);
    virtual std::vector<Request> _parse_urlset(const detail::Sitemap& it);
    /// The sitemap XML of a response (gzip undone), or none when it is no sitemap.
    std::optional<std::string> _get_sitemap_body(const Response& response) const;

    std::vector<std::string> sitemap_urls;
    bool is_follow_page = false;
    bool sitemap_alternate_links = false;

protected:
    /// Meta of the page requests (the browser's for this spider).
    virtual Value page_meta() const;
    /// The addresses of a sitemap's entries (alternates too when asked for), made safe.
    std::vector<std::string> locations(const detail::Sitemap& it) const;
    /// Requests for the sitemap documents at `urls`, `depth` indexes below the sitemaps the
    /// crawl started from, less those walked or asked for already (an index that lists
    /// itself, directly or through others, is read once) and those past the crawl's
    /// SITEMAP_MAX_DOCUMENTS (a warning names the setting when it is reached).
    std::vector<Request> sitemap_requests(const std::vector<std::string>& urls, long long depth = 0);

private:
    std::set<std::string> sitemaps_seen_;  // canonical addresses
    bool sitemap_bound_reached_ = false;
    /// The sitemap document being read: its address and how many indexes lead to it.
    std::string reading_;
    long long reading_depth_ = 0;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
