// libcurl behind the Session: global init once, one easy handle per transfer at a time.
#include "support/net/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/json/pyfmt.hpp"
#include "support/net/curl_library.hpp"
#include "support/net/url.hpp"
#include "support/system/interrupt.hpp"
#include "support/text/text.hpp"

namespace qavo::support::http {
namespace {

// Frees easy handles through the loaded table, so owned and pooled handles are cleaned up by the
// library instance that made them.
struct EasyDeleter {
    void operator()(CURL* h) const { curl::api().easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

// slist_free_all frees the whole chain from its head.
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl::api().slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

using SteadyClock = std::chrono::steady_clock;

/// The bounds one transfer runs under, resolved from the request and the session.
struct Limits {
    // Once a connection stands, progress_cb aborts the transfer when the byte total stays
    // unchanged this long. send sets it from read_timeout, else from the larger of the default and
    // the overall timeout.
    double idle = kDefaultIdleTimeout;  // seconds without any byte
    double min_rate = kDefaultMinRate;  // bytes a second; 0: none
    // Length in seconds of the stretch over which min_rate is measured.
    double window = kDefaultMinRateWindow;
    // Largest allowed ratio of decoded body bytes to bytes received on the wire, checked in
    // write_cb.
    double max_inflation_ratio = kDefaultMaxInflationRatio;  // 0: none
    // With it, open_socket_cb checks each numeric address, or, when proxied, send and
    // check_redirect check host names instead.
    bool public_only = false;
    bool proxied = false;  // a proxy carries the transfer (it resolves names itself)
};

// State of one send call that every libcurl callback reaches through its user pointer. It lives on
// send's stack and is valid only while easy_perform runs. Callbacks must not throw through
// libcurl, so they store the exception, return an abort value, and send rethrows it.
struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    // Rethrown by send in preference to libcurl's own result code, which after an abort only says
    // that a callback stopped the transfer.
    std::exception_ptr callback_error;
    CURL* handle = nullptr;
    Limits limits;
    bool head_complete = false;  // the current answer's head has ended
    bool head_reported = false;  // on_head was called
    unsigned long long body_bytes = 0;

    // Pace of the transfer: progress is any byte of a head, a body sent or a body received.
    bool connected = false;
    // Added to the body counts in progress_cb so that head lines also count as progress.
    unsigned long long head_bytes = 0;
    long head_status = 0;      // status of the head being read
    std::string head_location; // its Location header
    // -1 makes the first progress call always count as progress.
    long long last_total = -1;
    SteadyClock::time_point last_progress = SteadyClock::now();
    // A change of phase restarts the min_rate window, so time spent in one phase is not charged to
    // the next.
    int phase = 0;  // 0 waiting, 1 sending, 2 receiving
    // Start of the current min_rate window, with the byte total at that moment in window_bytes.
    SteadyClock::time_point window_start;
    long long window_bytes = 0;

    // Keeps only the first error; later ones, such as those caused by the abort itself, are
    // dropped.
    void fail(std::exception_ptr error) {
        if (!callback_error) callback_error = std::move(error);
    }
};

/// A number of seconds or bytes as people write it: "60", "2.5".
std::string seconds_text(double seconds) {
    // Whole values print without a fraction: 60.0 gives "60", while 2.5 goes to repr_float and
    // gives "2.5". The 1e15 bound keeps the cast within long long.
    if (seconds == std::floor(seconds) && std::fabs(seconds) < 1e15) return std::to_string(static_cast<long long>(seconds));
    return pyfmt::repr_float(seconds);
}

// Lets the request refuse a connection by its numeric address before the socket is opened.
curl_socket_t open_socket_cb(void* data, curlsocktype, struct curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(data);
    try {
        // Zeroed so that a family other than the two below leaves an empty host text.
        char host[INET6_ADDRSTRLEN] = {0};
        if (address->family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, host, sizeof host);
        else if (address->family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, host, sizeof host);
        // Through a proxy this socket goes to the proxy, which the caller chose: the hosts the
        // proxy is asked for are checked by name instead (see `send` and `header_cb`).
        if (t->limits.public_only && !t->limits.proxied) {
            // The effective URL names the address being fetched now, which after a redirect
            // differs from request->url. The fallback covers a null answer.
            char* current = nullptr;
            curl::api().easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &current);
            check_public_address(host, current != nullptr ? current : t->request->url);
        }
        // The request's own check runs after the public one. For a proxied transfer it sees the
        // proxy's address.
        if (t->request->check_address) t->request->check_address(host);
    } catch (...) {
        t->fail(std::current_exception());
        // libcurl gives up this connection; the stored error then decides what send raises.
        return CURL_SOCKET_BAD;
    }
    // libcurl owns and connects the socket returned here.
    return ::socket(address->family, address->socktype, address->protocol);
}

// A connection stands (made or reused): from here on, waiting counts against the read bound.
int prereq_cb(void* data, char*, char*, int, int) {
    // Until this is set, progress_cb counts every call as progress, so connecting is bounded by
    // the connect time-out and not by the idle bound.
    static_cast<Transfer*>(data)->connected = true;
    return CURL_PREREQFUNC_OK;
}

// Called about once a second at least: a Ctrl-C, a stall and a trickle are caught here.
int progress_cb(void* data, curl_off_t, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(data);
    const auto now = SteadyClock::now();
    const Limits& l = t->limits;
    const std::string& url = t->request->url;
    try {
        // Checked on every call, so a Ctrl-C ends a transfer within about a second.
        if (interrupt_requested()) throw Interrupted("interrupted while fetching " + url);
        // Bytes moved in both directions plus head bytes.
        const long long total = static_cast<long long>(dlnow + ulnow + t->head_bytes);
        // Example: with idle 30 and the total stuck at 1200 from t=10 s, calls keep failing this
        // test and the call at t=40 s or later throws.
        if (total != t->last_total || !t->connected) {
            t->last_total = total;
            t->last_progress = now;
        } else if (std::chrono::duration<double>(now - t->last_progress).count() >= l.idle) {
            std::string text = "No data from " + url + " for " + seconds_text(l.idle) + " seconds";
            // Once the head has ended, a stall is a body time-out; before that it is a read
            // time-out.
            if (t->head_complete) throw BodyTimeout(text);
            throw ReadTimeout(text);
        }
        // 2 once any head or body byte has arrived; 1 while part of a request body has been sent;
        // 0 otherwise, and phase 0 is never rate-checked.
        const int phase = (t->head_bytes > 0 || dlnow > 0) ? 2 : (ulnow > 0 && ulnow < ultotal) ? 1 : 0;
        if (phase != t->phase) {
            t->phase = phase;
            t->window_start = now;
            t->window_bytes = total;
        } else if (phase != 0 && l.min_rate > 0 && std::chrono::duration<double>(now - t->window_start).count() >= l.window) {
            const double rate = static_cast<double>(total - t->window_bytes) /
                                std::chrono::duration<double>(now - t->window_start).count();
            if (rate < l.min_rate) {
                std::string text = "The transfer with " + url + " ran slower than " + seconds_text(l.min_rate) +
                                   " bytes a second over " + seconds_text(l.window) + " seconds (min_rate)";
                if (t->head_complete) throw BodyTimeout(text);
                throw ReadTimeout(text);
            }
            t->window_start = now;
            t->window_bytes = total;
        }
    } catch (...) {
        t->fail(std::current_exception());
        // A non-zero answer makes libcurl stop with an aborted-by-callback code; send raises the
        // stored error instead.
        return 1;  // aborts the transfer
    }
    return 0;
}

}  // namespace

// (1000, "max_size") gives "the bound of 1000 bytes (max_size)"; an empty setting drops the
// parentheses.
std::string bound_text(unsigned long long bound, const std::string& setting) {
    return "the bound of " + std::to_string(bound) + " bytes" + (setting.empty() ? std::string() : " (" + setting + ")");
}

namespace {

// Hands the final head to the request's callback (once) and checks the size bound.
void report_head(Transfer* t) {
    // write_cb calls this on every chunk, so the flag limits the work to once. send calls on_head
    // itself when no chunk came.
    if (t->head_reported) return;
    t->head_reported = true;
    // header_cb gathers the headers but not this status, so it is read from libcurl here.
    curl::api().easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->response->status);
    if (t->request->max_body_bytes) {
        std::string length = t->response->header("content-length");
        // The announced length is trusted only without a content coding; with one it counts
        // encoded bytes, not the decoded body counted below.
        if (!length.empty() && t->response->header("content-encoding").empty()) {
            unsigned long long announced = 0;
            // An unparsable length leaves announced at 0, which skips this check; write_cb still
            // counts the real bytes.
            try {
                announced = std::stoull(length);
            } catch (...) {
            }
            if (announced > *t->request->max_body_bytes)
                throw ResponseTooLarge("the answer of " + t->request->url + " announces " + length + " bytes, more than " +
                                       bound_text(*t->request->max_body_bytes, t->request->max_body_setting));
        }
    }
    if (t->request->on_head) t->request->on_head(*t->response);
}

size_t write_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    try {
        report_head(t);
        // Decoded bytes over all chunks of this answer.
        t->body_bytes += len;
        if (t->request->max_body_bytes && t->body_bytes > *t->request->max_body_bytes)
            throw ResponseTooLarge("the answer of " + t->request->url + " is larger than " +
                                   bound_text(*t->request->max_body_bytes, t->request->max_body_setting));
        // Applies only past kInflationCheckBytes. Example: ratio 100, 2000 wire bytes, 250000 body
        // bytes exceeds 200000 and aborts. max(wire, 1) keeps a zero wire count from making the
        // limit zero.
        if (t->limits.max_inflation_ratio > 0 && t->body_bytes > kInflationCheckBytes) {
            curl_off_t wire = 0;
            curl::api().easy_getinfo(t->handle, CURLINFO_SIZE_DOWNLOAD_T, &wire);
            if (static_cast<double>(t->body_bytes) > t->limits.max_inflation_ratio * static_cast<double>(std::max<curl_off_t>(wire, 1)))
                throw ResponseTooLarge("the answer of " + t->request->url + " inflates to more than " +
                                       seconds_text(t->limits.max_inflation_ratio) + " times the " + std::to_string(wire) +
                                       " bytes that came (max_inflation_ratio)");
        }
        // With on_data the body is streamed to the caller; otherwise it is gathered in the
        // response.
        if (t->request->on_data) t->request->on_data(std::string_view(data, len));
        else t->response->body.append(data, len);
    } catch (...) {
        t->callback_error = std::current_exception();
        // Answering fewer bytes than were given makes libcurl abort with a write error; send
        // rethrows the stored exception instead.
        return 0;  // aborts the transfer
    }
    return len;
}

// A redirect that is about to be followed: its target must be an http(s) address and, for a
// request limited to public addresses through a proxy, a public one by name.
void check_redirect(Transfer* t) {
    // Only a 3xx head with a Location, on a request that follows redirects, needs checking.
    if (!t->request->follow_redirects || t->head_status < 300 || t->head_status > 399 || t->head_location.empty())
        return;
    char* current = nullptr;
    curl::api().easy_getinfo(t->handle, CURLINFO_EFFECTIVE_URL, &current);
    const std::string next = url::urljoin(current != nullptr ? current : t->request->url, t->head_location);
    check_http_scheme(next);
    // Through a proxy the sockets reach only the proxy, so the next host is judged by name here.
    // Without a proxy, open_socket_cb checks its numeric address.
    if (t->limits.public_only && t->limits.proxied) check_public_url(next);
}

// Called for each head line of every answer, intermediate ones included, with the line's CR LF.
size_t header_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // Counted before parsing, so every head byte is progress to progress_cb.
    t->head_bytes += len;
    std::string_view line(data, len);
    auto colon = line.find(':');
    if (line.rfind("HTTP/", 0) == 0) {
        // Only the last answer's headers remain in the response.
        t->response->headers.clear();  // a new answer after a redirect or 100-continue
        t->head_complete = false;
        t->head_location.clear();
        auto space = line.find(' ');
        // Three characters after the first space: "HTTP/1.1 301 Moved" gives 301 and "HTTP/2 200"
        // gives 200; no space gives 0.
        t->head_status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        // Names are lowercased, which Response::header's exact comparison depends on. Values lose
        // leading blanks and trailing CR, LF and spaces.
        name = qavo::support::text::ascii_lower(name);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        if (name == "location") t->head_location = std::string(value);
        t->response->headers.emplace_back(std::move(name), std::string(value));
    } else if (line == "\r\n" || line == "\n") {
        t->head_complete = true;
        try {
            check_redirect(t);
        } catch (...) {
            t->fail(std::current_exception());
            // Answering 0 aborts the transfer, so a refused redirect target is never fetched.
            return 0;  // aborts the transfer
        }
    }
    return len;
}

/// The proxy the environment names for `url` as libcurl reads it (http_proxy, https_proxy,
/// all_proxy, minus no_proxy), or "" for none.
std::string environment_proxy(const std::string& target) {
    auto env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v != nullptr ? v : "";
    };
    url::SplitResult parts;
    try {
        parts = url::urlsplit(target);
    } catch (const ValueError&) {
        return {};
    }
    std::string no_proxy = env("no_proxy");
    if (no_proxy.empty()) no_proxy = env("NO_PROXY");
    // Drops user information: "user:pw@Host:8080" becomes "Host:8080".
    std::string host = parts.netloc.substr(parts.netloc.rfind('@') == std::string::npos ? 0 : parts.netloc.rfind('@') + 1);
    // Brackets come off an IPv6 literal, otherwise the port is cut: "[::1]:80" gives "::1", and
    // "host:8080" gives "host".
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.find(']') - 1);
    else if (auto c = host.rfind(':'); c != std::string::npos) host.resize(c);
    host = qavo::support::text::ascii_lower(host);
    size_t at = 0;
    // Entries are split at commas or spaces, and empty ones are skipped. Running while at <= size
    // reads the last entry; at passes size only after it.
    while (at <= no_proxy.size()) {
        size_t end = no_proxy.find_first_of(", ", at);
        if (end == std::string::npos) end = no_proxy.size();
        std::string entry = no_proxy.substr(at, end - at);
        at = end + 1;
        if (entry.empty()) continue;
        // "*" exempts every host.
        if (entry == "*") return {};
        entry = qavo::support::text::ascii_lower(entry);
        if (entry.front() == '.') entry.erase(0, 1);
        // A match is exact or on a dot boundary: entry "b.test" (or ".b.test") matches "a.b.test"
        // but not "ab.test".
        if (host == entry || (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                              host[host.size() - entry.size() - 1] == '.'))
            return {};
    }
    // For https the lowercase variable wins over HTTPS_PROXY; for http only http_proxy is read.
    // Then all_proxy and ALL_PROXY. "" means no proxy.
    std::string proxy = parts.scheme == "https" ? env("https_proxy") : env("http_proxy");
    if (proxy.empty() && parts.scheme == "https") proxy = env("HTTPS_PROXY");
    if (proxy.empty()) proxy = env("all_proxy");
    if (proxy.empty()) proxy = env("ALL_PROXY");
    return proxy;
}

[[noreturn]] void raise_for(CURLcode code, const std::string& url, const char* errbuf, bool head_complete) {
    // libcurl's detailed message is preferred to the generic text for the code.
    std::string detail = errbuf[0] ? errbuf : curl::api().easy_strerror(code);
    std::string text = detail + " (" + url + ")";
    switch (code) {
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            throw ProtocolError(text);
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            // A receive failure after the head has ended is a body error; before that it is a
            // protocol error.
            if (head_complete) throw BodyError(text);
            throw ProtocolError(text);
        case CURLE_BAD_CONTENT_ENCODING:
            throw ContentDecodingError(text);
        case CURLE_FILESIZE_EXCEEDED:
            throw ResponseTooLarge(text);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
            throw TLSError(text);
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SEND_ERROR:
            throw ConnectError(text);
        case CURLE_OPERATION_TIMEDOUT:
            if (head_complete) throw BodyTimeout(text);
            throw ReadTimeout(text);
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw UnsupportedScheme("Refusing to fetch " + url + ": only http and https addresses are fetched (" + detail + ")");
        default:
            throw TransferError(text);
    }
}

}  // namespace

// Exact comparison, which matches lowercase names because header_cb lowercased them; the first
// match wins. An absent header and an empty value both give "".
std::string Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

// Pool of finished easy handles, shared by threads calling send; only the pool itself is locked.
struct Session::Impl {
    std::mutex mutex;
    std::vector<EasyPtr> idle;

    // Hands out the most recently returned handle, or a new one. easy_init runs outside the lock.
    EasyPtr take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                EasyPtr h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        EasyPtr h(curl::api().easy_init());
        if (!h) throw TransferError("could not start an HTTP transfer");
        return h;
    }
    void give_back(EasyPtr h) {
        std::lock_guard lock(mutex);
        // At most 8 handles are kept; a surplus one is destroyed when h goes out of scope.
        if (idle.size() < 8) idle.push_back(std::move(h));
    }
};

Session::Session(SessionOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
}

Session::~Session() = default;

Response Session::send(const Request& request) {
    // Everything a caller set is checked before anything is sent.
    check_http_scheme(request.url);
    // The connect time-out must be positive, while the overall timeout may be 0, meaning none.
    const double connect_timeout =
        positive_timeout(request.connect_timeout.value_or(options_.connect_timeout), "connect_timeout");
    const double timeout = request.timeout.value_or(options_.timeout);
    if (!std::isfinite(timeout) || timeout < 0)
        throw ValueError("timeout must be a positive number of seconds (or 0 for none), got " + pyfmt::repr_float(timeout));
    Limits limits;
    if (request.read_timeout) limits.idle = positive_timeout(*request.read_timeout, "read_timeout");
    else if (options_.read_timeout) limits.idle = positive_timeout(*options_.read_timeout, "read_timeout");
    else limits.idle = std::max(kDefaultIdleTimeout, timeout);
    limits.min_rate = request.min_rate.value_or(options_.min_rate);
    if (!std::isfinite(limits.min_rate) || limits.min_rate < 0)
        throw ValueError("min_rate must be a number of bytes a second (0 for none), got " + pyfmt::repr_float(limits.min_rate));
    limits.window = positive_timeout(request.min_rate_window.value_or(options_.min_rate_window), "min_rate_window");
    // Taken from the request only; the session has no setting for it.
    limits.max_inflation_ratio = request.max_inflation_ratio.value_or(kDefaultMaxInflationRatio);
    if (!std::isfinite(limits.max_inflation_ratio) || limits.max_inflation_ratio < 0)
        throw ValueError("max_inflation_ratio must be a positive number (0 for none), got " +
                         pyfmt::repr_float(limits.max_inflation_ratio));
    limits.public_only = request.public_addresses_only;
    // A request limited to public addresses settles its proxy here, so that the checks know
    // whether the sockets go to the hosts themselves or to a proxy.
    std::optional<std::string> proxy = request.proxy;
    if (limits.public_only) {
        // A value of "" means no proxy. Settling it here lets proxied tell open_socket_cb whether
        // sockets reach the hosts or a proxy.
        if (!proxy) proxy = environment_proxy(request.url);
        limits.proxied = !proxy->empty();
        // A proxied request limited to public addresses has its first host checked by name now;
        // check_redirect does the same for later ones.
        if (limits.proxied) check_public_url(request.url);
    }
    check_interrupt();

    EasyPtr handle = impl_->take();
    CURL* h = handle.get();
    // Clears every option an earlier transfer left on a pooled handle.
    curl::api().easy_reset(h);

    Response response;
    Transfer transfer;
    transfer.request = &request;
    transfer.response = &response;
    transfer.handle = h;
    transfer.limits = limits;
    // libcurl writes its detailed message here. The buffer stays on this stack until easy_perform
    // returns.
    char errbuf[CURL_ERROR_SIZE] = {0};

    // Keeps libcurl from using signals, which a program calling send from several threads needs.
    curl::api().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl::api().easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl::api().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl::api().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl::api().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl::api().easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl::api().easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl::api().easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl::api().easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // 0 turns the progress callback on.
    curl::api().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl::api().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress_cb);
    curl::api().easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl::api().easy_setopt(h, CURLOPT_PREREQFUNCTION, prereq_cb);
    curl::api().easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    // In milliseconds, with at least 1: 0.0004 s would truncate to 0, which libcurl does not treat
    // as a bound. For CURLOPT_TIMEOUT_MS, 0 is chosen only when no timeout was asked.
    curl::api().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(connect_timeout * 1000)));
    curl::api().easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout > 0 ? std::max(1L, static_cast<long>(timeout * 1000)) : 0L);
    if (request.follow_redirects) {
        curl::api().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl::api().easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    }
    // An empty proxy string makes libcurl use no proxy, the environment included.
    if (proxy) curl::api().easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
    if (limits.public_only) curl::api().easy_setopt(h, CURLOPT_NOPROXY, "");  // the choice above stands
    // The socket callback is installed only when some address check is needed.
    if (request.check_address || limits.public_only) {
        curl::api().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket_cb);
        curl::api().easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
    }
    if (request.buffer_size) curl::api().easy_setopt(h, CURLOPT_BUFFERSIZE, *request.buffer_size);
    if (request.max_body_bytes)
        curl::api().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
    curl::api().easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    // An empty string makes libcurl offer every coding it supports and decode the body itself.
    curl::api().easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request.accept_encoding ? request.accept_encoding->c_str() : "");
    // An empty cookie file turns libcurl's cookie engine on without reading any file.
    if (options_.keep_cookies) curl::api().easy_setopt(h, CURLOPT_COOKIEFILE, "");
    if (request.ca_file && !request.ca_file->empty()) curl::api().easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
    else if (!options_.ca_file.empty()) curl::api().easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (!options_.verify_tls) {
        curl::api().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl::api().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    if (request.method == "GET") {
        curl::api().easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl::api().easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // Other methods go out as POST with a custom verb. The body is given with its size, so
        // bytes after a NUL are sent too.
        if (request.method != "POST") curl::api().easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl::api().easy_setopt(h, CURLOPT_POST, 1L);
        curl::api().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl::api().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    SlistPtr headers;
    // slist_append answers the list's head, which is the same pointer once the list is non-empty,
    // so the old owner is released before reset to avoid freeing it twice. On failure, headers
    // keeps the list.
    auto add = [&](const std::string& k, const std::string& v) {
        std::string line = k + ": " + v;
        curl_slist* next = curl::api().slist_append(headers.get(), line.c_str());
        if (next == nullptr) throw TransferError("out of memory building HTTP headers");
        headers.release();
        headers.reset(next);
    };
    // Session defaults are added first, then the request's own headers.
    for (const auto& [k, v] : options_.default_headers) add(k, v);
    for (const auto& [k, v] : request.headers) add(k, v);
    // An empty Expect header stops libcurl from sending Expect: 100-continue and waiting for the
    // answer before a body.
    add("Expect", "");
    curl::api().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // Blocks; every callback above runs on this thread.
    CURLcode code = curl::api().easy_perform(h);
    // A callback's error wins, e.g. the ReadTimeout from progress_cb instead of libcurl's
    // aborted-by-callback code.
    if (transfer.callback_error) std::rethrow_exception(transfer.callback_error);
    if (code != CURLE_OK) {
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // A time-out before the connection stood is a connect time-out.
            long connect_code = 0;
            curl::api().easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
            double connect_time = 0;
            curl::api().easy_getinfo(h, CURLINFO_CONNECT_TIME, &connect_time);
            // A connect time of 0 means no connection was completed, so the time-out is reported
            // as a connect time-out.
            if (connect_time == 0.0)
                throw ConnectTimeout(std::string(errbuf[0] ? errbuf : "connection timed out") + " (" + request.url + ")");
        }
        // With a bound set, this code means libcurl refused the size the server announced.
        if (code == CURLE_FILESIZE_EXCEEDED && request.max_body_bytes)
            throw ResponseTooLarge("the answer of " + request.url + " announces more than " +
                                   bound_text(*request.max_body_bytes, request.max_body_setting));
        raise_for(code, request.url, errbuf, transfer.head_complete);
    }
    curl::api().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    // Success with status 0 means no answer came at all.
    if (response.status == 0) throw ProtocolError("the server closed the connection without an answer (" + request.url + ")");
    // The handle goes back to the pool only after success; on any exception above, EasyPtr
    // destroys it.
    impl_->give_back(std::move(handle));
    // Gives the caller the head exactly once, also when no body chunk came, as for HEAD or an
    // empty body.
    if (!transfer.head_reported) {
        transfer.head_reported = true;
        if (request.on_head) request.on_head(response);
    }
    return response;
}

Sleeper system_sleeper() {
    return [](double seconds) {
        // In short steps, so that a Ctrl-C ends a pause between attempts too.
        const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                     std::chrono::duration<double>(std::max(0.0, seconds)));
        for (;;) {
            check_interrupt();
            const auto now = SteadyClock::now();
            if (now >= until) return;
            const SteadyClock::duration step = std::chrono::milliseconds(100);
            // Steps of at most 100 ms: a 0.25 s pause sleeps 100, 100 and 50 ms, checking for
            // Ctrl-C before each.
            std::this_thread::sleep_for(std::min<SteadyClock::duration>(until - now, step));
        }
    };
}

Clock system_clock() {
    return [] {
        // Wall-clock seconds since the epoch, as a double.
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
}

FailureKind failure_kind(const std::exception& error) {
    // BodyTimeout and BodyError are tested before ReadTimeout and ProtocolError, so an error that
    // matches both kinds counts as Body.
    if (dynamic_cast<const ConnectError*>(&error) || dynamic_cast<const ConnectTimeout*>(&error))
        return FailureKind::Connect;
    if (dynamic_cast<const BodyTimeout*>(&error) || dynamic_cast<const BodyError*>(&error)) return FailureKind::Body;
    if (dynamic_cast<const ReadTimeout*>(&error)) return FailureKind::HeadTimeout;
    if (dynamic_cast<const ProtocolError*>(&error)) return FailureKind::Protocol;
    return FailureKind::Other;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// "bytes a-b/total" -> (a, total or nullopt for "*"); "bytes */L" -> (nullopt, L).
struct ContentRange {
    std::optional<unsigned long long> first;
    std::optional<unsigned long long> total;
    bool valid = false;
};

ContentRange parse_content_range(std::string_view text) {
    ContentRange r;
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    text = trim(text);
    if (text.size() < 6 || text.substr(0, 6) != "bytes ") return r;
    text = trim(text.substr(6));
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return r;
    std::string_view range = trim(text.substr(0, slash)), total = trim(text.substr(slash + 1));
    auto number = [](std::string_view s) -> std::optional<unsigned long long> {
        // At most 19 digits, so the value cannot overflow unsigned long long.
        if (s.empty() || s.size() > 19) return std::nullopt;
        unsigned long long v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<unsigned long long>(c - '0');
        }
        return v;
    };
    if (total != "*") {
        r.total = number(total);
        if (!r.total) return r;
    }
    if (range == "*") {
        r.valid = r.total.has_value();
        return r;
    }
    auto dash = range.find('-');
    if (dash == std::string_view::npos) return r;
    r.first = number(range.substr(0, dash));
    auto last = number(range.substr(dash + 1));
    r.valid = r.first && last && *last >= *r.first;
    return r;
}

std::optional<unsigned long long> header_number(const Response& head, std::string_view name) {
    std::string v = head.header(name);
    // Digits only, at most 19 of them, so stoull cannot throw here.
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 19) return std::nullopt;
    return std::stoull(v);
}

bool identity_coding(const Response& head) {
    std::string coding = head.header("content-encoding");
    coding = qavo::support::text::ascii_lower(coding);
    return coding.empty() || coding == "identity";
}

// A 206 whose range is not the one asked for: its bytes are dropped and the file fetched whole.
struct WrongRange {};

}  // namespace

// Streams a GET into t.path and resumes a partial file when t allows it. t carries what one
// attempt learns to the next: resumable, validator, total size and head. The function runs at most
// two passes; a wrong partial range removes the file, and the second pass fetches it whole without
// a Range.
FileTransferResult fetch_to_file(Session& session, Request request, FileTransfer& t) {
    const std::optional<unsigned long long> bound = request.max_body_bytes;
    request.method = "GET";
    request.body.clear();
    // The bound is enforced by on_data on the whole file, bytes on disk included.
    request.max_body_bytes.reset();  // counted here, across attempts
    // Offsets on disk are bytes of the representation itself, so no content coding is asked.
    request.accept_encoding = "identity";
    if (!request.buffer_size) request.buffer_size = static_cast<long>(t.buffer_size);
    const Headers base_headers = request.headers;

    for (int pass = 0;; ++pass) {
        std::error_code ec;
        unsigned long long offset = 0;
        // The size of an existing file is the resume offset; any filesystem error counts as no
        // file.
        if (std::filesystem::is_regular_file(t.path, ec)) offset = std::filesystem::file_size(t.path, ec);
        if (ec) offset = 0;
        // Only the first pass asks for a range, and only when bytes exist and t still allows
        // resuming.
        const bool ranged = offset > 0 && t.resumable && pass == 0;

        request.headers = base_headers;
        if (ranged) {
            request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
            // With If-Range, a changed resource comes back whole as 200 and is written from the
            // start with "wb".
            if (!t.validator.empty()) request.headers.emplace_back("If-Range", t.validator);
        }

        FileTransferResult result;
        FilePtr file;
        bool writing = false;
        unsigned long long written = 0;
        request.on_head = [&](const Response& head) {
            result.head = head;
            result.head.body.clear();
            long status = head.status;
            if (status == 416 && ranged) {
                ContentRange cr = parse_content_range(head.header("content-range"));
                if (cr.valid && !cr.first && cr.total && *cr.total == offset) result.complete_already = true;
                return;
            }
            // For a non-2xx answer the file is not opened, and on_data drops the body.
            if (status < 200 || status >= 300) return;  // an answer for the caller to judge; file untouched
            std::optional<unsigned long long> total;
            bool append = false;
            if (status == 206) {
                ContentRange cr = parse_content_range(head.header("content-range"));
                // The range must have been asked for, must start at the offset, and must agree
                // with any known total size.
                bool fits = ranged && cr.valid && cr.first && *cr.first == offset &&
                            (!t.total_size || !cr.total || *cr.total == *t.total_size);
                if (!fits) {
                    if (ranged) throw WrongRange{};
                    throw TransferError("the answer of " + request.url + " is a partial content that was not asked for (" +
                                        head.header("content-range") + ")");
                }
                total = cr.total;
                append = true;
            } else if (identity_coding(head)) {
                // Content-Length is taken as the size only for an identity coding.
                total = header_number(head, "content-length");
            }
            // An announced size above the bound fails before the file is opened or truncated.
            if (bound && total && *total > *bound)
                throw ResponseTooLarge("the answer of " + request.url + " announces " + std::to_string(*total) +
                                       " bytes, more than " + bound_text(*bound, request.max_body_setting));
            // Appends for a partial answer; a whole answer truncates and rewrites.
            file.reset(std::fopen(t.path.c_str(), append ? "ab" : "wb"));
            if (!file) throw OSError("could not open " + t.path + " for writing");
            writing = true;
            // written counts the whole file: with offset 4000 and total 10000, the 6000 new bytes
            // bring it to 10000.
            written = append ? offset : 0;
            result.resumed = append;
            t.resumable = identity_coding(head);
            t.total_size = total;
            std::string etag = head.header("etag");
            // A weak ETag (W/) is not used, since If-Range needs a strong validator; Last-Modified
            // is used instead.
            t.validator = (!etag.empty() && etag.rfind("W/", 0) != 0) ? etag : head.header("last-modified");
            t.head = result.head;
        };
        request.on_data = [&](std::string_view data) {
            if (!writing) return;  // body of an error answer
            written += data.size();
            if (bound && written > *bound)
                throw ResponseTooLarge("the answer of " + request.url + " is larger than " +
                                       bound_text(*bound, request.max_body_setting));
            if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file.get()) != data.size())
                throw OSError("could not write to " + t.path);
        };
        try {
            Response r = session.send(request);
            // A fallback for an answer whose head never reached on_head.
            if (result.head.status == 0) result.head.status = r.status;
        } catch (const WrongRange&) {
            // The partial file is closed and deleted before the whole fetch.
            file.reset();
            std::filesystem::remove(t.path, ec);
            t.resumable = false;
            if (pass == 0) continue;
            throw TransferError("the answer of " + request.url + " kept a range that was not asked for");
        }
        if (file) {
            int failed = std::fflush(file.get());
            FilePtr closing = std::move(file);
            // Both the flush and the close are checked. release hands the stream to fclose so
            // FileCloser does not close it again.
            if (failed != 0 || std::fclose(closing.release()) != 0) throw OSError("could not write to " + t.path);
        }
        // A body that ended short of the known total is a body error, whatever libcurl said.
        if (writing && t.total_size && written != *t.total_size)
            throw BodyError("the answer of " + request.url + " ended after " + std::to_string(written) + " of " +
                            std::to_string(*t.total_size) + " bytes");
        if (result.complete_already && t.head) {
            // Every byte came in an earlier attempt: its head describes the content.
            result.head = *t.head;
        }
        // Without writing, this is the existing file size, as after a 416 or a non-2xx answer.
        result.bytes_on_disk = writing ? written : offset;
        return result;
    }
}

std::string url_encode(std::string_view text) { return url::quote(text, ""); }

}  // namespace qavo::support::http
