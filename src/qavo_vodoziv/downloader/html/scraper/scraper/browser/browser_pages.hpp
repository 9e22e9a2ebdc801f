// Browser requests of a crawl loaded in headless Chromium: one browser per crawl, one tab per
// request, closed on every path unless the spider keeps it to print it.
#pragma once

#include <memory>
#include <mutex>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"

namespace qavo::support {
class Browser;
}

namespace qavo_vodoziv::downloader::html::scraper::scraper::browser {

/// Loads pages for the crawl. The browser starts with the first page. Settings read:
/// PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT (ms), USER_AGENT, BROWSER_LOOPBACK_ONLY (keep the
/// browser on loopback addresses; tests set it) and BLOCK_PRIVATE_ADDRESSES (every request of
/// a page, redirects and resources included, is refused on a non-public address).
class BrowserPageFetcher : public PageFetcher {
public:
    explicit BrowserPageFetcher(const Settings& settings);
    ~BrowserPageFetcher() override;
    Response fetch(const Request& request, std::shared_ptr<HeldPage>& page) override;

    /// True when a browser program is installed.
    static bool available();

private:
    qavo::support::Browser& browser();

    long navigation_timeout_ms_;
    bool loopback_only_;
    bool block_private_;
    std::string user_agent_;
    std::mutex mutex_;
    std::unique_ptr<qavo::support::Browser> browser_;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::browser
