// The crawl engine's settings, read once from the crawl's Settings with the engine's defaults.
#pragma once

#include <string>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

/// What each transfer is set up with.
struct TransferSettings {
    double timeout = 180;          // DOWNLOAD_TIMEOUT, seconds
    double connect_timeout = 60;   // DNS_TIMEOUT, at most the timeout
    std::string user_agent;        // USER_AGENT
    unsigned long long max_size = 0;  // DOWNLOAD_MAXSIZE, 0 = no bound
    bool block_private = false;    // BLOCK_PRIVATE_ADDRESSES
    bool zyte = false;             // pages fetched through the Zyte API
    std::string zyte_key, zyte_url;
};

/// The limits and switches of one crawl.
struct CrawlSettings {
    long long concurrency = 16;     // CONCURRENT_REQUESTS
    long long per_slot = 8;         // CONCURRENT_REQUESTS_PER_DOMAIN, or the autothrottle target
    double delay = 0;               // DOWNLOAD_DELAY between starts on one host
    long long retries = 2;          // RETRY_TIMES, 0 when RETRY_ENABLED is off
    long long max_redirects = 20;   // REDIRECT_MAX_TIMES
    bool obey_robots = false;       // ROBOTSTXT_OBEY
    std::string robots_agent;       // ROBOTSTXT_USER_AGENT, else the user agent's product name
    long long depth_limit = 0;      // DEPTH_LIMIT, 0 = none
    long long page_limit = 0;       // CLOSESPIDER_PAGECOUNT, 0 = none
    double time_limit = 0;          // CLOSESPIDER_TIMEOUT, 0 = none
    bool browser = false;           // a browser download handler is installed
    long long max_pages = 8;        // PLAYWRIGHT_MAX_PAGES_PER_CONTEXT
    TransferSettings transfer;
};

CrawlSettings read_crawl_settings(const Settings& s);

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
