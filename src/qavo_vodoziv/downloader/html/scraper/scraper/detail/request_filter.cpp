// The crawl's admission of new requests: scheme, off-site, depth and duplicate filters.
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/request_filter.hpp"

#include <exception>

#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "support/ids/ids.hpp"
#include "support/net/url.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

// With no allowed domains every address counts as on site; otherwise the address's host is kept
// when it is any listed domain or a subdomain of one.
bool RequestFilter::offsite(const std::string& address) const {
    if (spider_.allowed_domains.empty()) return false;
    std::string host = url_host(address);
    for (const auto& d : spider_.allowed_domains)
        if (host_in_domain(host, d)) return false;
    return true;
}

// The checks run in a fixed order and the first refusal wins, so a request refused for its scheme,
// site or depth never records its fingerprint as seen.
bool RequestFilter::admit(const Request& r, bool from_start, CrawlStats& stats) {
    std::string scheme;
    try {
        scheme = qavo::support::url::urlsplit(r.url).scheme;
    } catch (const std::exception& e) {
        spider_.logger().error("Invalid address " + r.url + ": " + e.what());
        return false;
    }
    if (!qavo::support::url::is_http_scheme(scheme)) {
        spider_.logger().error("Unsupported URL scheme '" + scheme + "': only http and https are fetched (" + r.url +
                               ")");
        return false;
    }
    if (!r.dont_filter && !from_start && offsite(r.url)) {
        ++stats.filtered_offsite;
        spider_.logger().debug("Filtered offsite request to " + url_host(r.url) + ": <GET " + r.url + ">");
        return false;
    }
    // A limit of zero or below disables the check; with a limit of 2, a request at depth 3 is
    // dropped and one at depth 2 passes.
    if (depth_limit_ > 0 && r.depth > depth_limit_) {
        spider_.logger().debug("Ignoring link (depth > " + std::to_string(depth_limit_) + "): " + r.url);
        return false;
    }
    if (!r.dont_filter) {
        // The fingerprint joins method, canonical address and a hash of the body, so a GET and a
        // POST to one address, or two POSTs with different bodies, both pass.
        std::string fp = r.method + " " + canonicalize_url(r.url) + " " + qavo::support::ids::sha256_hex(r.body);
        if (!seen_.insert(fp).second) {
            ++stats.filtered_duplicates;
            spider_.logger().debug("Filtered duplicate request: <GET " + r.url + ">");
            return false;
        }
    }
    return true;
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
