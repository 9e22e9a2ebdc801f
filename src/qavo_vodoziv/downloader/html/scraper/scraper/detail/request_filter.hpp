// The crawl's admission of new requests: http(s) addresses only, on the spider's allowed
// domains, within the depth limit, and each request once (by its fingerprint).
#pragma once

#include <string>
#include <unordered_set>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

class RequestFilter {
public:
    RequestFilter(const Spider& spider, long long depth_limit) : spider_(spider), depth_limit_(depth_limit) {}

    /// Whether `r` may be queued: an http or https address; on site unless it is a start request
    /// or `dont_filter`; within DEPTH_LIMIT; not a repeat of a request seen before unless
    /// `dont_filter`. Each refusal is logged, and counted in `stats` where it has a counter.
    bool admit(const Request& r, bool from_start, CrawlStats& stats);

    /// True when the spider names allowed domains and the address's host is in none of them.
    bool offsite(const std::string& address) const;

private:
    const Spider& spider_;
    long long depth_limit_;
    std::unordered_set<std::string> seen_;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
