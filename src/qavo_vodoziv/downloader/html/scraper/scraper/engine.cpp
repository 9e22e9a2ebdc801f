// The crawl loop over libcurl's multi interface: per-host slots and delays, duplicate and
// off-site filters, robots.txt, redirects, retries, size bounds, the private-address guard,
// and browser requests handed to worker threads.
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/robots.hpp"
#include "qavo_vodoziv/downloader/html/utils/address_guard.hpp"
#include "support/curl_library.hpp"
#include "support/pyjson.hpp"
#include "support/ids.hpp"
#include "support/interrupt.hpp"
#include "support/per_thread.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper {
namespace {

namespace url = qavo::support::url;
using Clock = std::chrono::steady_clock;

std::atomic<bool>& stop_requested() {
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

bool retryable_status(long status) {
    return status == 500 || status == 502 || status == 503 || status == 504 || status == 522 || status == 524 ||
           status == 408 || status == 429;
}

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

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->response.body.append(data, size * n);
    if (t->max_size != 0 && t->response.body.size() > t->max_size) {
        t->too_large = true;
        return 0;
    }
    return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();
        return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return size * n;
    std::string name = line.substr(0, colon);
    name = qavo::support::text::ascii_lower(name);
    std::string value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? "" : value.substr(b);
    t->response.headers.emplace_back(std::move(name), std::move(value));
    return size * n;
}

std::string address_text(const sockaddr* address) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buf, sizeof buf);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf, sizeof buf);
    return buf;
}

// The address curl is about to connect to (after name resolution, on every redirect) is
// checked, so a host name that resolves to a private address is refused too.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(user);
    std::string ip = address_text(&address->addr);
    if (utils::is_private_address(ip)) {
        t->refused = true;
        t->refused_address = ip;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

struct Slot {
    std::deque<Request> queue;
    int active = 0;
    Clock::time_point next_start = Clock::now();
    enum class Robots { Unknown, Fetching, Ready } robots = Robots::Unknown;
    detail::RobotsRules rules;
    std::vector<Request> waiting;  // requests held until robots.txt is read
};

class Engine {
public:
    Engine(Spider& spider, PageFetcher* pages) : spider_(spider), pages_(pages), s_(spider.settings) {
        multi_.reset(qavo::support::curl::api().multi_init());  // the library started on first use
        if (!multi_) throw std::bad_alloc();
        concurrency_ = std::max<long long>(1, s_.get_int("CONCURRENT_REQUESTS", 16));
        per_slot_ = std::max<long long>(1, s_.get_int("CONCURRENT_REQUESTS_PER_DOMAIN", 8));
        delay_ = s_.get_double("DOWNLOAD_DELAY", 0);
        timeout_ = s_.get_double("DOWNLOAD_TIMEOUT", 180);
        connect_timeout_ = std::min(timeout_, s_.get_double("DNS_TIMEOUT", 60));
        retries_ = s_.get_bool("RETRY_ENABLED", true) ? s_.get_int("RETRY_TIMES", 2) : 0;
        max_redirects_ = s_.get_int("REDIRECT_MAX_TIMES", 20);
        obey_robots_ = s_.get_bool("ROBOTSTXT_OBEY", false);
        max_size_ = static_cast<unsigned long long>(std::max<long long>(0, s_.get_int("DOWNLOAD_MAXSIZE", 0)));
        depth_limit_ = s_.get_int("DEPTH_LIMIT", 0);
        page_limit_ = s_.get_int("CLOSESPIDER_PAGECOUNT", 0);
        time_limit_ = s_.get_double("CLOSESPIDER_TIMEOUT", 0);
        user_agent_ = s_.get_string("USER_AGENT", "qavo_vodoziv-crawler/1.0");
        robots_agent_ = s_.get_string("ROBOTSTXT_USER_AGENT", user_agent_.substr(0, user_agent_.find('/')));
        block_private_ = s_.get_bool("BLOCK_PRIVATE_ADDRESSES", false);
        zyte_ = s_.handler_is("scrapy_zyte_api");
        zyte_key_ = s_.get_string("ZYTE_API_KEY");
        zyte_url_ = s_.get_string("ZYTE_API_URL", "https://api.zyte.com/v1/extract");
        browser_ = s_.handler_is("scrapy_playwright");
        max_pages_ = std::max<long long>(1, s_.get_int("PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 8));
        nav_timeout_ms_ = s_.get_int("PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 30000);
        if (s_.get_bool("AUTOTHROTTLE_ENABLED", false)) {
            long long target = s_.get_int("AUTOTHROTTLE_TARGET_CONCURRENCY", 1);
            if (target > 0) per_slot_ = std::min<long long>(per_slot_, std::max<long long>(target, 1));
        }
    }

    ~Engine() {
        for (auto& [easy, t] : transfers_) qavo::support::curl::api().multi_remove_handle(multi_.get(), easy);
        transfers_.clear();
        {
            std::lock_guard lock(mutex_);
            stop_workers_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }

    CrawlStats run() {
        started_ = Clock::now();
        for (auto& r : spider_.start()) enqueue(std::move(r), true);
        while (true) {
            if (time_limit_ > 0 && seconds_since(started_) > time_limit_ && !closing_) {
                spider_.logger().info("Closing spider (closespider_timeout)");
                close();
            }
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
            if (transfers_.empty() && browser_active_ == 0 && nothing_queued()) break;
            int running = 0;
            qavo::support::curl::api().multi_perform(multi_.get(), &running);
            // Finished transfers may have queued new requests: start them before waiting.
            if (drain_done()) continue;
            int wait_ms = transfers_.empty() ? 5 : 50;
            if (browser_active_ > 0) wait_ms = 5;
            qavo::support::curl::api().multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
        }
        spider_.logger().info("Spider closed (finished)");
        return stats_;
    }

private:
    bool nothing_queued() const {
        for (const auto& [k, s] : slots_)
            if (!s.queue.empty() || !s.waiting.empty() || s.robots == Slot::Robots::Fetching) return false;
        return true;
    }

    void close() {
        closing_ = true;
        {
            std::lock_guard lock(mutex_);
            browser_active_ -= static_cast<long long>(browser_jobs_.size());
            for (auto& job : browser_jobs_) release(job.slot);
            browser_jobs_.clear();
        }
        for (auto& [k, s] : slots_) {
            s.queue.clear();
            s.waiting.clear();
        }
    }

    void cancel_transfers() {
        cancelled_ = true;
        for (auto& [easy, t] : transfers_) {
            qavo::support::curl::api().multi_remove_handle(multi_.get(), easy);
            if (!t->robots) release(t->slot);
        }
        transfers_.clear();
        for (auto& [k, s] : slots_)
            if (s.robots == Slot::Robots::Fetching) s.robots = Slot::Robots::Ready;
    }

    bool offsite(const std::string& address) const {
        if (spider_.allowed_domains.empty()) return false;
        std::string host = detail::url_host(address);
        for (const auto& d : spider_.allowed_domains)
            if (detail::host_in_domain(host, d)) return false;
        return true;
    }

    void enqueue(Request r, bool from_start = false) {
        if (closing_) return;
        std::string scheme;
        try {
            scheme = url::urlsplit(r.url).scheme;
        } catch (const std::exception& e) {
            spider_.logger().error("Invalid address " + r.url + ": " + e.what());
            return;
        }
        if (scheme != "http" && scheme != "https") {
            spider_.logger().error("Unsupported URL scheme '" + scheme + "': only http and https are fetched (" + r.url +
                                   ")");
            return;
        }
        if (!r.dont_filter && !from_start && offsite(r.url)) {
            ++stats_.filtered_offsite;
            spider_.logger().debug("Filtered offsite request to " + detail::url_host(r.url) + ": <GET " + r.url + ">");
            return;
        }
        if (depth_limit_ > 0 && r.depth > depth_limit_) {
            spider_.logger().debug("Ignoring link (depth > " + std::to_string(depth_limit_) + "): " + r.url);
            return;
        }
        if (!r.dont_filter) {
            std::string fp = r.method + " " + detail::canonicalize_url(r.url) + " " + qavo::support::ids::sha256_hex(r.body);
            if (!seen_.insert(fp).second) {
                ++stats_.filtered_duplicates;
                spider_.logger().debug("Filtered duplicate request: <GET " + r.url + ">");
                return;
            }
        }
        std::string key = origin_of(r.url);
        Slot& slot = slots_[key];
        if (obey_robots_ && !zyte_) {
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
            if (!slot.rules.allowed(r.url, robots_agent_)) {
                ++stats_.filtered_robots;
                spider_.logger().debug("Forbidden by robots.txt: <GET " + r.url + ">");
                return;
            }
        }
        slot.queue.push_back(std::move(r));
    }

    // Starts queued requests while the crawl, the slots and their delays allow.
    void pump() {
        while (static_cast<long long>(transfers_.size()) + browser_active_ < concurrency_) {
            Slot* best = nullptr;
            std::string best_key;
            auto now = Clock::now();
            for (auto& [k, s] : slots_) {
                if (s.queue.empty() || s.active >= per_slot_ || s.next_start > now) continue;
                if (s.queue.front().meta.value("playwright", false) && browser_ && pages_ != nullptr &&
                    browser_active_ >= max_pages_)
                    continue;
                if (best == nullptr || s.active < best->active) {
                    best = &s;
                    best_key = k;
                }
            }
            if (best == nullptr) return;
            Request r = std::move(best->queue.front());
            best->queue.pop_front();
            best->next_start = now + std::chrono::milliseconds(static_cast<long long>(delay_ * 1000));
            ++best->active;
            ++stats_.requests;
            if (r.meta.value("playwright", false) && browser_ && pages_ != nullptr) start_browser(std::move(r), best_key);
            else start_transfer(std::move(r), best_key, false);
        }
    }

    void start_transfer(Request r, const std::string& slot, bool robots) {
        auto t = std::make_unique<Transfer>();
        t->request = std::move(r);
        t->slot = slot;
        t->robots = robots;
        t->max_size = max_size_;
        t->response.url = t->request.url;
        CURL* h = qavo::support::curl::api().easy_init();
        if (h == nullptr) throw std::bad_alloc();
        t->easy = h;
        qavo::support::curl::api().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        qavo::support::curl::api().easy_setopt(h, CURLOPT_ERRORBUFFER, t->errbuf);
        qavo::support::curl::api().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        qavo::support::curl::api().easy_setopt(h, CURLOPT_WRITEDATA, t.get());
        qavo::support::curl::api().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        qavo::support::curl::api().easy_setopt(h, CURLOPT_HEADERDATA, t.get());
        qavo::support::curl::api().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ * 1000));
        qavo::support::curl::api().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ * 1000));
        qavo::support::curl::api().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        qavo::support::curl::api().easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
        qavo::support::curl::api().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        qavo::support::curl::api().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        if (max_size_ != 0) qavo::support::curl::api().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_size_));
        if (zyte_ && !robots) {
            // Every page goes through the service, which renders it and answers its HTML.
            t->zyte = true;
            Value body = Value::object({{"url", t->request.url}, {"browserHtml", true}});
            t->request.body = qavo::support::pyjson::dumps_compact(body);
            qavo::support::curl::api().easy_setopt(h, CURLOPT_URL, zyte_url_.c_str());
            qavo::support::curl::api().easy_setopt(h, CURLOPT_POST, 1L);
            qavo::support::curl::api().easy_setopt(h, CURLOPT_POSTFIELDS, t->request.body.c_str());
            qavo::support::curl::api().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.body.size()));
            qavo::support::curl::api().easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            qavo::support::curl::api().easy_setopt(h, CURLOPT_USERNAME, zyte_key_.c_str());
            qavo::support::curl::api().easy_setopt(h, CURLOPT_PASSWORD, "");
            t->headers_list = qavo::support::curl::api().slist_append(nullptr, "Content-Type: application/json");
            qavo::support::curl::api().easy_setopt(h, CURLOPT_HTTPHEADER, t->headers_list);
        } else {
            qavo::support::curl::api().easy_setopt(h, CURLOPT_URL, t->request.url.c_str());
            if (t->request.method != "GET") {
                qavo::support::curl::api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, t->request.method.c_str());
                if (!t->request.body.empty()) {
                    qavo::support::curl::api().easy_setopt(h, CURLOPT_POSTFIELDS, t->request.body.c_str());
                    qavo::support::curl::api().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.body.size()));
                }
            }
            for (const auto& [k, v] : t->request.headers)
                t->headers_list = qavo::support::curl::api().slist_append(t->headers_list, (k + ": " + v).c_str());
            if (t->headers_list != nullptr) qavo::support::curl::api().easy_setopt(h, CURLOPT_HTTPHEADER, t->headers_list);
            if (block_private_) {
                qavo::support::curl::api().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
                qavo::support::curl::api().easy_setopt(h, CURLOPT_OPENSOCKETDATA, t.get());
            }
        }
        transfers_.emplace(h, std::move(t));
        qavo::support::curl::api().multi_add_handle(multi_.get(), h);
    }

    bool drain_done() {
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

    void release(const std::string& slot) {
        auto it = slots_.find(slot);
        if (it != slots_.end() && it->second.active > 0) --it->second.active;
    }

    void robots_done(Transfer& t, CURLcode code) {
        Slot& slot = slots_[t.slot];
        if (code == CURLE_OK && t.response.status >= 200 && t.response.status < 300)
            slot.rules = detail::RobotsRules(t.response.body);
        slot.robots = Slot::Robots::Ready;
        auto waiting = std::move(slot.waiting);
        slot.waiting.clear();
        for (auto& r : waiting) {
            if (!slot.rules.allowed(r.url, robots_agent_)) {
                ++stats_.filtered_robots;
                spider_.logger().debug("Forbidden by robots.txt: <GET " + r.url + ">");
                continue;
            }
            slot.queue.push_back(std::move(r));
        }
    }

    void finish(Transfer& t, CURLcode code) {
        if (t.robots) {
            robots_done(t, code);
            return;
        }
        release(t.slot);
        const std::string where = "<" + t.request.method + " " + t.request.url + ">";
        if (t.refused) {
            ++stats_.refused_private;
            spider_.logger().error("Refused to connect to the private address " + t.refused_address + " for " + where);
            fail(t.request, "refused private address " + t.refused_address);
            return;
        }
        if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            spider_.logger().error("Cancelling download of " + t.request.url + ": the answer is larger than " +
                                   std::to_string(max_size_) + " bytes (DOWNLOAD_MAXSIZE)");
            fail(t.request, "answer too large");
            return;
        }
        if (code != CURLE_OK) {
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
            if (auto location = t.response.header("location"); location && !t.zyte) {
                redirect(t, *location);
                return;
            }
        }
        if (retryable_status(status)) {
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
        if (page_limit_ > 0 && static_cast<long long>(stats_.responses) >= page_limit_ && !closing_) {
            spider_.logger().info("Closing spider (closespider_pagecount)");
            close();
        }
    }

    // The service's answer in place of the page's: its status, address and rendered HTML.
    bool zyte_answer(Transfer& t) {
        long status = t.response.status;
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
        r.url = answer.value("url", t.request.url);
        r.status = answer.value("statusCode", 200L);
        r.body = answer.value("browserHtml", std::string());
        r.headers.emplace_back("content-type", "text/html; charset=utf-8");
        t.response = std::move(r);
        return true;
    }

    void redirect(Transfer& t, const std::string& location) {
        int times = t.request.meta.value("redirect_times", 0);
        if (times >= max_redirects_) {
            spider_.logger().debug("Discarding " + t.request.url + ": max redirections reached");
            fail(t.request, "max redirections reached");
            return;
        }
        Request next = t.request;
        next.url = detail::safe_url(url::urljoin(t.request.url, location));
        next.meta["redirect_times"] = times + 1;
        next.dont_filter = true;
        if (t.response.status == 301 || t.response.status == 302 || t.response.status == 303) {
            if (next.method != "GET" && next.method != "HEAD") {
                next.method = "GET";
                next.body.clear();
            }
        }
        spider_.logger().debug("Redirecting (" + std::to_string(t.response.status) + ") to <GET " + next.url +
                               "> from <GET " + t.request.url + ">");
        if (offsite(next.url) && !t.request.dont_filter) {
            ++stats_.filtered_offsite;
            spider_.logger().debug("Filtered offsite redirect to " + detail::url_host(next.url));
            return;
        }
        std::string key = origin_of(next.url);
        Slot& slot = slots_[key];
        slot.queue.push_front(std::move(next));
    }

    void retry_or_fail(Request r, const std::string& reason) {
        int times = r.meta.value("retry_times", 0);
        if (times < retries_ && !closing_) {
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
            next = spider_.call(response.request.callback, response);
        } catch (const std::exception& e) {
            spider_.logger().error("Spider error processing <GET " + response.url + ">: " + e.what());
            return;
        }
        for (auto& r : next) {
            r.depth = response.request.depth + 1;
            enqueue(std::move(r));
        }
    }

    // Browser requests: worker threads each load one page through the fetcher.
    void start_browser(Request r, const std::string& slot) {
        ++browser_active_;
        ensure_workers();
        std::lock_guard lock(mutex_);
        browser_jobs_.push_back({std::move(r), slot});
        cv_.notify_one();
    }

    void ensure_workers() {
        while (static_cast<long long>(workers_.size()) < max_pages_) {
            workers_.emplace_back([this] {
                while (true) {
                    BrowserJob job;
                    {
                        std::unique_lock lock(mutex_);
                        cv_.wait(lock, [&] { return stop_workers_ || !browser_jobs_.empty(); });
                        if (stop_workers_) return;
                        job = std::move(browser_jobs_.front());
                        browser_jobs_.pop_front();
                    }
                    BrowserDone done{job.request, job.slot, {}, {}, {}};
                    try {
                        done.response = pages_->fetch(job.request, done.page);
                    } catch (const std::exception& e) {
                        done.error = e.what();
                        if (done.error.empty()) done.error = "browser failure";
                    }
                    std::lock_guard lock(mutex_);
                    browser_done_.push_back(std::move(done));
                }
            });
        }
    }

    void collect_browser_results() {
        std::deque<BrowserDone> done;
        {
            std::lock_guard lock(mutex_);
            done.swap(browser_done_);
        }
        for (auto& d : done) {
            --browser_active_;
            release(d.slot);
            if (!d.error.empty()) {
                retry_or_fail(d.request, d.error);
                continue;
            }
            long status = d.response.status;
            count_response();
            d.response.request = d.request;
            if (d.page) d.response.request.meta["playwright_page"] = true;
            if (status != 0 && (status < 200 || status >= 300)) {
                spider_.logger().info("Ignoring response <" + std::to_string(status) + " " + d.response.url +
                                      ">: HTTP status code is not handled or not allowed");
                held_page() = std::move(d.page);
                fail(d.request, "HTTP status " + std::to_string(status));
                close_held_page();
                continue;
            }
            held_page() = std::move(d.page);
            deliver(d.response);
            close_held_page();
        }
    }

    // A page the spider left open (a start page, a page it did not print, a failure) is closed
    // here, so that no page holds a slot of the browser.
    void close_held_page() {
        std::shared_ptr<HeldPage>& page = held_page();
        if (!page) return;
        try {
            page->close();
        } catch (const std::exception& e) {
            spider_.logger().warning(std::string("Closing a browser page failed: ") + e.what());
        }
        page.reset();
    }

public:
    /// The browser page of the response being handled on this thread (for spiders that keep
    /// pages open).
    static std::shared_ptr<HeldPage>& held_page() {
        static qavo::support::PerThread<std::shared_ptr<HeldPage>> pages;
        return pages.get();
    }

private:
    struct BrowserJob {
        Request request;
        std::string slot;
    };
    struct BrowserDone {
        Request request;
        std::string slot;
        Response response;
        std::shared_ptr<HeldPage> page;
        std::string error;
    };

    Spider& spider_;
    PageFetcher* pages_;
    const Settings& s_;
    struct MultiFree {
        void operator()(CURLM* m) const { qavo::support::curl::api().multi_cleanup(m); }
    };
    std::unique_ptr<CURLM, MultiFree> multi_;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers_;
    std::map<std::string, Slot> slots_;
    std::unordered_set<std::string> seen_;
    CrawlStats stats_;
    Clock::time_point started_;
    bool closing_ = false;
    bool cancelled_ = false;
    long long concurrency_, per_slot_, max_redirects_, depth_limit_, page_limit_, retries_, max_pages_, nav_timeout_ms_;
    double delay_, timeout_, connect_timeout_, time_limit_;
    bool obey_robots_, block_private_, zyte_, browser_;
    unsigned long long max_size_;
    std::string user_agent_, robots_agent_, zyte_key_, zyte_url_;

    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_workers_ = false;
    std::vector<std::thread> workers_;
    std::deque<BrowserJob> browser_jobs_;
    std::deque<BrowserDone> browser_done_;
    long long browser_active_ = 0;
};

}  // namespace

std::shared_ptr<HeldPage>& current_browser_page() { return Engine::held_page(); }

void request_crawl_stop() { stop_requested().store(true); }

CrawlStats run_crawl(Spider& spider, PageFetcher* pages) {
    Engine engine(spider, pages);
    return engine.run();
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper
