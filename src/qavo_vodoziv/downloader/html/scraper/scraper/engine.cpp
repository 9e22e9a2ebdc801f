// The crawl loop over libcurl's multi interface: requests admitted and queued per host, started
// within the crawl's limits (plain transfers, or browser pages on worker threads), and their
// answers followed (redirects), retried, failed or delivered to the spider, until none is left.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/browser_workers.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/crawl_settings.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/host_slots.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/request_filter.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/robots.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/transfer.hpp"
#include "support/json/pyjson.hpp"
#include "support/net/curl_library.hpp"
#include "support/net/url.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper {
namespace {

namespace url = qavo::support::url;
using Clock = detail::CrawlClock;
using detail::Slot;
using detail::Transfer;

std::atomic<bool>& stop_requested() {
    // The flag is process-wide and set by request_crawl_stop; run checks it once per loop turn, so
    // a stop takes effect within one poll wait.
    static std::atomic<bool> flag{false};
    return flag;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string origin_of(const std::string& address) {
    try {
        auto p = url::urlsplit(address);
        return p.scheme + "://" + p.netloc;
    } catch (const std::exception&) {
        return {};
    }
}

class Engine {
public:
    // Members are built in declaration order, which puts settings_ before filter_ and browser_,
    // both of which read it.
    Engine(Spider& spider, PageFetcher* pages)
        : spider_(spider),
          pages_(pages),
          settings_(detail::read_crawl_settings(spider.settings)),
          filter_(spider, settings_.depth_limit),
          browser_(pages, settings_.max_pages) {
        multi_.reset(qavo::support::curl::api().multi_init());  // the library started on first use
        if (!multi_) throw std::bad_alloc();
    }

    ~Engine() {
        // Each handle is taken off the multi handle before its Transfer frees it.
        for (auto& [easy, t] : transfers_) qavo::support::curl::api().multi_remove_handle(multi_.get(), easy);
        transfers_.clear();
    }

    CrawlStats run() {
        started_ = Clock::now();
        // Start requests go in with from_start, so the off-site check skips them.
        for (auto& r : spider_.start()) enqueue(std::move(r), true);
        while (true) {
            // The time limit only closes the crawl: queues are emptied and nothing new is
            // admitted, but transfers already running finish.
            if (settings_.time_limit > 0 && seconds_since(started_) > settings_.time_limit && !closing_) {
                spider_.logger().info("Closing spider (closespider_timeout)");
                close();
            }
            // A stop request also cancels running transfers; cancelled_ keeps this from repeating
            // on later turns.
            if (stop_requested().load() && !cancelled_) {
                spider_.logger().info("Closing spider (shutdown)");
                close();
                cancel_transfers();
            }
            if (qavo::support::interrupt_requested()) {
                // A Ctrl-C of the host (a crawl in the caller's own process): stop and say so.
                spider_.logger().info("Closing spider (interrupted)");
                close();
                cancel_transfers();
                throw qavo::support::Interrupted("the crawl was interrupted");
            }
            collect_browser_results();
            pump();
            if (transfers_.empty() && browser_.active() == 0 && slots_.nothing_queued()) break;
            int running = 0;
            qavo::support::curl::api().multi_perform(multi_.get(), &running);
            // Finished transfers may have queued new requests: start them before waiting.
            if (drain_done()) continue;
            // Waits are shorter when curl is idle or a browser page is working, because browser
            // results arrive outside curl's sockets and are only picked up at the top of the loop.
            int wait_ms = transfers_.empty() ? 5 : 50;
            if (browser_.active() > 0) wait_ms = 5;
            qavo::support::curl::api().multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
        }
        spider_.logger().info("Spider closed (finished)");
        return stats_;
    }

private:
    // ---- closing ----

    void close() {
        // Pending browser requests give back their slots; pages already running finish and are
        // collected.
        closing_ = true;
        for (const std::string& slot : browser_.drop_pending()) slots_.release(slot);
        slots_.clear_queues();
    }

    void cancel_transfers() {
        // Robots fetches never took a slot's place, so only page transfers release one; slots
        // still fetching robots.txt are abandoned.
        cancelled_ = true;
        for (auto& [easy, t] : transfers_) {
            qavo::support::curl::api().multi_remove_handle(multi_.get(), easy);
            if (!t->robots) slots_.release(t->slot);
        }
        transfers_.clear();
        slots_.abandon_robots_fetches();
    }

    // ---- requests in ----

    void enqueue(Request r, bool from_start = false) {
        // After closing, nothing new is admitted, including links from responses that are still
        // arriving.
        if (closing_) return;
        if (!filter_.admit(r, from_start, stats_)) return;
        std::string key = origin_of(r.url);
        Slot& slot = slots_[key];
        // When robots.txt is obeyed, the first request to an origin starts that origin's
        // robots.txt fetch. Requests wait in `waiting` until the fetch ends and are then checked
        // against its rules.
        if (settings_.obey_robots && !settings_.transfer.zyte) {
            if (slot.robots == Slot::Robots::Unknown) {
                slot.robots = Slot::Robots::Fetching;
                Request robots;
                robots.url = key + "/robots.txt";
                start_transfer(std::move(robots), key, true);
            }
            if (slot.robots == Slot::Robots::Fetching) {
                slot.waiting.push_back(std::move(r));
                return;
            }
            if (!robots_allow(slot, r)) return;
        }
        slot.queue.push_back(std::move(r));
    }

    /// Whether the slot's robots.txt lets `r` be fetched; a refusal is logged and counted.
    bool robots_allow(const Slot& slot, const Request& r) {
        if (slot.rules.allowed(r.url, settings_.robots_agent)) return true;
        ++stats_.filtered_robots;
        spider_.logger().debug("Forbidden by robots.txt: <GET " + r.url + ">");
        return false;
    }

    bool browser_request(const Request& r) const {
        // A request goes to a browser page only when its meta asks for playwright, the settings
        // enable the browser and a fetcher was given; otherwise it becomes a plain transfer.
        return r.meta.value("playwright", false) && settings_.browser && pages_ != nullptr;
    }

    // Starts queued requests while the crawl, the slots and their delays allow.
    void pump() {
        // Plain transfers, robots fetches included, and browser pages together count against the
        // concurrency limit.
        while (static_cast<long long>(transfers_.size()) + browser_.active() < settings_.concurrency) {
            std::string key;
            auto now = Clock::now();
            // A browser request waits while every browser page is in use.
            Slot* best = slots_.next_ready(now, settings_.per_slot, [&](const Request& first) {
                return browser_request(first) && browser_.active() >= settings_.max_pages;
            }, key);
            if (best == nullptr) return;
            Request r = std::move(best->queue.front());
            best->queue.pop_front();
            // The delay in seconds sets the slot's earliest next start, e.g. 0.5 means 500 ms
            // after this one.
            best->next_start = now + std::chrono::milliseconds(static_cast<long long>(settings_.delay * 1000));
            ++best->active;
            ++stats_.requests;
            if (browser_request(r)) browser_.start(std::move(r), key);
            else start_transfer(std::move(r), key, false);
        }
    }

    void start_transfer(Request r, const std::string& slot, bool robots) {
        std::unique_ptr<Transfer> t = detail::make_transfer(std::move(r), slot, robots, settings_.transfer);
        CURL* h = t->easy;
        transfers_.emplace(h, std::move(t));
        qavo::support::curl::api().multi_add_handle(multi_.get(), h);
    }

    // ---- answers ----

    bool drain_done() {
        // Each finished handle is taken off the map and the multi handle, its status is read, and
        // it is finished; its Transfer, and with it the easy handle, goes at the end of the
        // iteration. The result tells run whether it should start new work before waiting.
        bool any = false;
        int left = 0;
        while (CURLMsg* msg = qavo::support::curl::api().multi_info_read(multi_.get(), &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* h = msg->easy_handle;
            CURLcode code = msg->data.result;
            auto it = transfers_.find(h);
            std::unique_ptr<Transfer> t = std::move(it->second);
            transfers_.erase(it);
            qavo::support::curl::api().multi_remove_handle(multi_.get(), h);
            qavo::support::curl::api().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t->response.status);
            finish(*t, code);
            any = true;
        }
        return any;
    }

    void robots_done(Transfer& t, CURLcode code) {
        Slot& slot = slots_[t.slot];
        // Only a 2xx robots.txt replaces the default rules; an error or any other status leaves
        // everything allowed. The waiting requests are then queued, or counted as refused by
        // robots.txt.
        if (code == CURLE_OK && t.response.status >= 200 && t.response.status < 300)
            slot.rules = detail::RobotsRules(t.response.body);
        slot.robots = Slot::Robots::Ready;
        auto waiting = std::move(slot.waiting);
        slot.waiting.clear();
        for (auto& r : waiting)
            if (robots_allow(slot, r)) slot.queue.push_back(std::move(r));
    }

    // The order of checks decides the outcome. A refused address or an oversize answer fails at
    // once, and curl errors may retry. Next the service's answer replaces the response, a 3xx with
    // Location redirects and retryable statuses retry. Other non-2xx answers count as responses
    // but go to the errback, and only 2xx reaches the callback.
    void finish(Transfer& t, CURLcode code) {
        if (t.robots) {
            robots_done(t, code);
            return;
        }
        // The slot is released before any outcome, so a retry or redirect queued there can start
        // again.
        slots_.release(t.slot);
        const std::string where = "<" + t.request.method + " " + t.request.url + ">";
        if (t.refused) {
            ++stats_.refused_private;
            spider_.logger().error("Refused to connect to the private address " + t.refused_address + " for " + where);
            fail(t.request, "refused private address " + t.refused_address);
            return;
        }
        if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            spider_.logger().error("Cancelling download of " + t.request.url + ": the answer is larger than " +
                                   std::to_string(settings_.transfer.max_size) + " bytes (DOWNLOAD_MAXSIZE)");
            fail(t.request, "answer too large");
            return;
        }
        if (code != CURLE_OK) {
            // curl's own error buffer, when filled, is more specific than the generic text for the
            // code.
            std::string reason = t.errbuf[0] != 0 ? t.errbuf : qavo::support::curl::api().easy_strerror(code);
            retry_or_fail(t.request, reason);
            return;
        }
        long status = t.response.status;
        if (t.zyte) {
            if (!zyte_answer(t)) return;
            status = t.response.status;
        }
        if (status >= 300 && status < 400 && status != 304) {
            // Answers from the service are not followed as redirects, and 304 is not treated as
            // one.
            if (auto location = t.response.header("location"); location && !t.zyte) {
                redirect(t, *location);
                return;
            }
        }
        if (detail::retryable_status(status)) {
            retry_or_fail(t.request, "HTTP status " + std::to_string(status));
            return;
        }
        count_response();
        t.response.request = t.request;
        if (status < 200 || status >= 300) {
            spider_.logger().info("Ignoring response <" + std::to_string(status) + " " + t.response.url +
                                  ">: HTTP status code is not handled or not allowed");
            fail(t.request, "HTTP status " + std::to_string(status));
            return;
        }
        deliver(t.response);
    }

    // A response arrived; the crawl closes once CLOSESPIDER_PAGECOUNT of them did.
    void count_response() {
        ++stats_.responses;
        // With a limit of 10 the tenth response closes the crawl; responses already in flight are
        // still counted and delivered.
        if (settings_.page_limit > 0 && static_cast<long long>(stats_.responses) >= settings_.page_limit && !closing_) {
            spider_.logger().info("Closing spider (closespider_pagecount)");
            close();
        }
    }

    // The service's answer in place of the page's: its status, address and rendered HTML.
    bool zyte_answer(Transfer& t) {
        long status = t.response.status;
        // Any status other than 200 is a failure of the service: 429, 503 and 5xx are retried, and
        // others fail with the start of the body logged.
        if (status != 200) {
            if (status == 429 || status == 503 || status == 520 || status == 521 || status >= 500)
                retry_or_fail(t.request, "Zyte API status " + std::to_string(status));
            else {
                spider_.logger().error("Zyte API refused <GET " + t.request.url + ">: status " + std::to_string(status) +
                                       " " + t.response.body.substr(0, 300));
                fail(t.request, "Zyte API status " + std::to_string(status));
            }
            return false;
        }
        Value answer;
        try {
            answer = qavo::support::pyjson::loads(t.response.body);
        } catch (const std::exception& e) {
            spider_.logger().error("Zyte API answered no JSON for <GET " + t.request.url + ">: " + e.what());
            fail(t.request, e.what());
            return false;
        }
        Response r;
        // Missing fields fall back to the page address, status 200 and an empty body; the content
        // type is set to UTF-8 HTML for the rendered page.
        r.url = answer.value("url", t.request.url);
        r.status = answer.value("statusCode", 200L);
        r.body = answer.value("browserHtml", std::string());
        r.headers.emplace_back("content-type", "text/html; charset=utf-8");
        t.response = std::move(r);
        return true;
    }

    void redirect(Transfer& t, const std::string& location) {
        // redirect_times counts hops in meta; with a limit of 20, twenty redirects are followed
        // and the twenty-first fails.
        int times = t.request.meta.value("redirect_times", 0);
        if (times >= settings_.max_redirects) {
            spider_.logger().debug("Discarding " + t.request.url + ": max redirections reached");
            fail(t.request, "max redirections reached");
            return;
        }
        Request next = t.request;
        next.url = detail::safe_url(url::urljoin(t.request.url, location));
        next.meta["redirect_times"] = times + 1;
        next.dont_filter = true;
        // 301, 302 and 303 turn a request other than GET or HEAD into a GET without a body; 307
        // and 308 keep the method and body.
        if (t.response.status == 301 || t.response.status == 302 || t.response.status == 303) {
            if (next.method != "GET" && next.method != "HEAD") {
                next.method = "GET";
                next.body.clear();
            }
        }
        spider_.logger().debug("Redirecting (" + std::to_string(t.response.status) + ") to <GET " + next.url +
                               "> from <GET " + t.request.url + ">");
        if (filter_.offsite(next.url) && !t.request.dont_filter) {
            ++stats_.filtered_offsite;
            spider_.logger().debug("Filtered offsite redirect to " + detail::url_host(next.url));
            return;
        }
        std::string key = origin_of(next.url);
        Slot& slot = slots_[key];
        // The follow-up goes straight to the front of its origin's queue, not through enqueue, so
        // it starts ahead of the requests already waiting there.
        slot.queue.push_front(std::move(next));
    }

    void retry_or_fail(Request r, const std::string& reason) {
        // retry_times counts failures in meta; with 2 retries a request gives up on its third
        // failure. Retries go to the back of their origin's queue, and none is made once the crawl
        // is closing.
        int times = r.meta.value("retry_times", 0);
        if (times < settings_.retries && !closing_) {
            r.meta["retry_times"] = times + 1;
            r.dont_filter = true;
            spider_.logger().debug("Retrying <GET " + r.url + "> (failed " + std::to_string(times + 1) +
                                   " times): " + reason);
            slots_[origin_of(r.url)].queue.push_back(std::move(r));
            return;
        }
        spider_.logger().error("Gave up retrying <GET " + r.url + "> (failed " + std::to_string(times + 1) +
                               " times): " + reason);
        fail(r, reason);
    }

    void fail(const Request& r, const std::string& reason) {
        // Without an errback nothing more happens; an exception the errback throws is logged and
        // not passed on.
        if (r.errback.empty()) return;
        try {
            spider_.call_errback(r.errback, r, reason);
        } catch (const std::exception& e) {
            spider_.logger().error(std::string("Error caught on signal handler: ") + e.what());
        }
    }

    void deliver(const Response& response) {
        std::vector<Request> next;
        try {
            // If the callback throws, none of its requests are kept.
            next = spider_.call(response.request.callback, response);
        } catch (const std::exception& e) {
            spider_.logger().error("Spider error processing <GET " + response.url + ">: " + e.what());
            return;
        }
        for (auto& r : next) {
            // Requests from the callback are one level deeper than the response's request and go
            // through enqueue, so every filter applies to them.
            r.depth = response.request.depth + 1;
            enqueue(std::move(r));
        }
    }

    // ---- browser pages ----

    void collect_browser_results() {
        for (auto& d : browser_.take_done()) {
            // Each finished browser page frees its browser place and its slot before its outcome
            // is handled.
            browser_.finished();
            slots_.release(d.slot);
            if (!d.error.empty()) {
                retry_or_fail(d.request, d.error);
                continue;
            }
            long status = d.response.status;
            count_response();
            d.response.request = d.request;
            if (d.page) d.response.request.meta["playwright_page"] = true;
            // Status 0, when the browser reports none, counts as success.
            if (status != 0 && (status < 200 || status >= 300)) {
                spider_.logger().info("Ignoring response <" + std::to_string(status) + " " + d.response.url +
                                      ">: HTTP status code is not handled or not allowed");
                // The page is put where current_browser_page can reach it during the errback or
                // callback, and it is closed afterwards if still held there.
                detail::BrowserWorkers::held_page() = std::move(d.page);
                fail(d.request, "HTTP status " + std::to_string(status));
                close_held_page();
                continue;
            }
            detail::BrowserWorkers::held_page() = std::move(d.page);
            deliver(d.response);
            close_held_page();
        }
    }

    // A page the spider left open (a start page, a page it did not print, a failure) is closed
    // here, so that no page holds a slot of the browser.
    void close_held_page() {
        std::shared_ptr<HeldPage>& page = detail::BrowserWorkers::held_page();
        if (!page) return;
        try {
            page->close();
        } catch (const std::exception& e) {
            spider_.logger().warning(std::string("Closing a browser page failed: ") + e.what());
        }
        page.reset();
    }

    Spider& spider_;
    PageFetcher* pages_;
    const detail::CrawlSettings settings_;
    struct MultiFree {
        void operator()(CURLM* m) const { qavo::support::curl::api().multi_cleanup(m); }
    };
    std::unique_ptr<CURLM, MultiFree> multi_;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers_;
    detail::HostSlots slots_;
    detail::RequestFilter filter_;
    CrawlStats stats_;
    Clock::time_point started_;
    bool closing_ = false;
    bool cancelled_ = false;
    detail::BrowserWorkers browser_;  // last: its workers are stopped and joined before the other members go
};

}  // namespace

// The browser page of the response being handled, for spider code that runs during deliver or
// fail.
std::shared_ptr<HeldPage>& current_browser_page() { return detail::BrowserWorkers::held_page(); }

void request_crawl_stop() { stop_requested().store(true); }

CrawlStats run_crawl(Spider& spider, PageFetcher* pages) {
    // Each call builds its own engine, multi handle and filters, but the stop flag is process-wide
    // and is never cleared once set.
    Engine engine(spider, pages);
    return engine.run();
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper
