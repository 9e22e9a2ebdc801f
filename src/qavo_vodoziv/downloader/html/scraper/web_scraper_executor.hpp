// The web scraper executor: one crawl in a child process, its reports streamed back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::downloader::html::scraper {

using scraper::Item;
using qavo::support::ConnectionError;
using qavo::support::Kwargs;
using qavo::support::RuntimeError;
using qavo::support::Value;

/// The connectivity probe failed: the crawl was not started.
QAVO_DEFINE_ERROR(ScraperConnectivityError, ConnectionError, ScraperConnectivityError);
/// The crawl process ended without an answer (killed, crashed) or overran its time-out.
QAVO_DEFINE_ERROR(CrawlProcessDied, RuntimeError, CrawlProcessDied);

/// Runs one crawl per `get_url_content_pairs` call in a child process (the crawl helper
/// program) and answers the (address, item) pairs its spider reported.
///
/// Keywords read here (all are handed to the spider as well): "spider_type", the spider class
/// name (default "ScrapeSpider"); "zyte_api_key"; "crawl_timeout", seconds after which the
/// crawl is stopped and CrawlProcessDied raised (none by default); "connectivity_check_url",
/// an address probed with one GET (5 s) before the crawl, ScraperConnectivityError when it
/// fails (no probe by default).
class WebScraperExecutor {
public:
    WebScraperExecutor(std::vector<std::string> urls, Kwargs kwargs);

    /// Runs a crawl and answers each reported address once, in order of its first report,
    /// with its last non-empty item.
    std::vector<std::pair<std::string, Item>> get_url_content_pairs();

    /// Runs the crawl of an already built spider in this process (for spiders whose operations
    /// are replaced by the caller's own code, which the crawl process cannot run).
    std::vector<std::pair<std::string, Item>> run_in_process(scraper::Spider& spider);

    /// The spider class name.
    const std::string& spider() const { return spider_; }
    /// The keywords handed to the spider (the addresses under "start_urls" or "sitemap_urls").
    const Kwargs& kwargs() const { return kwargs_; }
    /// Files the last crawl's spider wrote (address, path), in order.
    const std::vector<std::pair<std::string, std::string>>& saved_files() const { return saved_files_; }

    /// Stores a non-empty item under `url` (a later one replaces it in place).
    void _crawler_results(const std::string& url, const Item& item);
    /// The probe: true when no probe address is set, or when one GET to it completes.
    bool _is_connected_to_internet() const;

private:
    /// The Zyte key check (for the Zyte spider class itself, not a class derived from it), the
    /// probe, and empty results.
    void prepare_crawl(bool zyte_class_itself);

    std::string spider_;
    Kwargs kwargs_;
    std::vector<std::pair<std::string, Item>> items_;
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::pair<std::string, std::string>> saved_files_;
};

/// The descriptor on which the crawl process finds its lifeline: a pipe whose other end only
/// the caller holds, so that it closes when the caller goes, however it goes.
inline constexpr int kLifelineFd = 3;

/// The body of the crawl process: reads {"spider": name, "kwargs": {...}} as JSON from
/// `input_fd`, runs the crawl and writes framed reports, log records and the end (or the
/// error that ended it) to `output_fd`. With a `lifeline_fd`, the crawl stops when that pipe
/// closes, and its process group is killed a few seconds later. Answers the exit status.
int run_crawl_process(int input_fd, int output_fd, int lifeline_fd = -1);

/// The crawl helper program: $QAVO_CRAWL_HELPER; else the one an installed package carries
/// (found by the locator a language binding set); else the one built with the library.
std::string crawl_helper_path();
/// Sets how the helper an installed package carries is found (asked on each crawl; an empty
/// answer means none).
void set_crawl_helper_locator(std::function<std::string()> locator);

}  // namespace qavo_vodoziv::downloader::html::scraper
