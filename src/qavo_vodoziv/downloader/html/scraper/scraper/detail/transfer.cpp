// One libcurl transfer of the crawl: the easy handle set up for a request or a Zyte API call,
// the body gathered within DOWNLOAD_MAXSIZE, headers in lower case, private addresses refused.
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/transfer.hpp"

#include <arpa/inet.h>

#include <new>

#include "qavo_vodoziv/downloader/html/utils/address_guard.hpp"
#include "support/json/pyjson.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

namespace {

// Appends each chunk; once the body exceeds `max_size` (zero means no bound) it sets too_large and
// returns 0, which curl takes as a write error and aborts the transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->response.body.append(data, size * n);
    if (t->max_size != 0 && t->response.body.size() > t->max_size) {
        t->too_large = true;
        return 0;
    }
    return size * n;
}

// Each header line arrives separately. A status line starting with "HTTP/" clears the headers
// gathered so far, so only the last response's headers remain. Names are lowered, leading blanks
// of the value trimmed, and lines without a colon, such as the blank end line, are skipped.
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

// Numeric text of an IPv4 or IPv6 socket address; any other family gives an empty string.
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
    // Returning CURL_SOCKET_BAD makes curl fail the connection; `refused` lets the engine report
    // it as a refused address rather than a plain curl error.
    if (utils::is_private_address(ip)) {
        t->refused = true;
        t->refused_address = ip;
        return CURL_SOCKET_BAD;
    }
    // Otherwise the socket is made with the family, type and protocol curl asked for.
    return ::socket(address->family, address->socktype, address->protocol);
}

}  // namespace

// These statuses make the engine requeue the request, up to the retry limit, instead of handing
// the response to the spider.
bool retryable_status(long status) {
    return status == 500 || status == 502 || status == 503 || status == 504 || status == 522 || status == 524 ||
           status == 408 || status == 429;
}

std::unique_ptr<Transfer> make_transfer(Request request, const std::string& slot, bool robots,
                                        const TransferSettings& settings) {
    // The Transfer lives on the heap so its address, given to curl as callback data, stays fixed
    // while the unique_ptr moves into the engine's map.
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->slot = slot;
    t->robots = robots;
    t->max_size = settings.max_size;
    t->response.url = t->request.url;
    const auto& curl = qavo::support::curl::api();
    CURL* h = curl.easy_init();
    if (h == nullptr) throw std::bad_alloc();
    t->easy = h;
    // NOSIGNAL keeps curl from using signals for its time-outs.
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, t->errbuf);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, t.get());
    curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl.easy_setopt(h, CURLOPT_HEADERDATA, t.get());
    // Time-outs are given in seconds and sent in milliseconds, e.g. 2.5 becomes 2500.
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout * 1000));
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout * 1000));
    // An empty string makes curl offer every encoding it supports and decode the body itself.
    curl.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl.easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl follows no redirects: the engine reads Location itself, so each hop passes its own
    // checks.
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A declared size above the bound fails at once with CURLE_FILESIZE_EXCEEDED; on_body enforces
    // the bound for bodies that declare none.
    if (settings.max_size != 0) curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_size));
    // The robots.txt fetch always goes direct. Page requests become a JSON POST to the service,
    // with the page address in the body and the key as the basic-auth user name with an empty
    // password.
    if (settings.zyte && !robots) {
        // Every page goes through the service, which renders it and answers its HTML.
        t->zyte = true;
        Value body = Value::object({{"url", t->request.url}, {"browserHtml", true}});
        // The body is kept in the request because libcurl does not copy CURLOPT_POSTFIELDS, so the
        // string must live as long as the transfer.
        t->request.body = qavo::support::pyjson::dumps_compact(body);
        curl.easy_setopt(h, CURLOPT_URL, settings.zyte_url.c_str());
        curl.easy_setopt(h, CURLOPT_POST, 1L);
        curl.easy_setopt(h, CURLOPT_POSTFIELDS, t->request.body.c_str());
        curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.body.size()));
        curl.easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl.easy_setopt(h, CURLOPT_USERNAME, settings.zyte_key.c_str());
        curl.easy_setopt(h, CURLOPT_PASSWORD, "");
        t->headers_list = curl.slist_append(nullptr, "Content-Type: application/json");
        curl.easy_setopt(h, CURLOPT_HTTPHEADER, t->headers_list);
    } else {
        curl.easy_setopt(h, CURLOPT_URL, t->request.url.c_str());
        // GET needs no options; other methods set the verb by name and send a body only when there
        // is one.
        if (t->request.method != "GET") {
            curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, t->request.method.c_str());
            if (!t->request.body.empty()) {
                curl.easy_setopt(h, CURLOPT_POSTFIELDS, t->request.body.c_str());
                curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.body.size()));
            }
        }
        for (const auto& [k, v] : t->request.headers)
            t->headers_list = curl.slist_append(t->headers_list, (k + ": " + v).c_str());
        if (t->headers_list != nullptr) curl.easy_setopt(h, CURLOPT_HTTPHEADER, t->headers_list);
        // The private-address guard is only set on direct transfers.
        if (settings.block_private) {
            curl.easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
            curl.easy_setopt(h, CURLOPT_OPENSOCKETDATA, t.get());
        }
    }
    return t;
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
