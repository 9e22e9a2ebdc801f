// One libcurl transfer of the crawl: its easy handle set up for a request (directly, or through
// the Zyte API), the answer gathered within the size bound, and the private-address guard.
#pragma once

#include <memory>
#include <string>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/crawl_settings.hpp"
#include "support/net/curl_library.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

/// One transfer on the multi handle; it owns its easy handle and header list (take it off the
/// multi handle before it goes).
struct Transfer {
    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy != nullptr) qavo::support::curl::api().easy_cleanup(easy);
        qavo::support::curl::api().slist_free_all(headers_list);
    }

    CURL* easy = nullptr;
    curl_slist* headers_list = nullptr;
    Request request;
    Response response;
    std::string slot;
    bool robots = false;  // the robots.txt fetch of `slot`
    bool refused = false;
    bool too_large = false;
    std::string refused_address;
    unsigned long long max_size = 0;
    char errbuf[CURL_ERROR_SIZE] = {};
    // Zyte: the page address the service call stands for.
    bool zyte = false;
};

/// A transfer of `request` for host slot `slot` (`robots`: the slot's robots.txt fetch), its
/// easy handle made and set up: time-outs, agent, size bound, callbacks, the private-address
/// guard when asked, and the request itself or, for a page under Zyte, the service call.
std::unique_ptr<Transfer> make_transfer(Request request, const std::string& slot, bool robots,
                                        const TransferSettings& settings);

/// HTTP statuses a request is retried on.
bool retryable_status(long status);

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
