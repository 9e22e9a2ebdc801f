// libcurl behind the Session: global init once, one easy handle per transfer at a time.
#include "support/http.hpp"

#include <curl/curl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace qavo::support::http {
namespace {

void global_init_once() {
    static std::once_flag flag;
    // call_once runs libcurl's global setup a single time even when sessions are made on several
    // threads at once.
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// The state that libcurl's callbacks share with `Session::send` for one transfer. It lives on
// send's stack, and libcurl reaches it through the WRITEDATA, HEADERDATA and OPENSOCKETDATA
// pointers.
struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    // The first exception thrown inside a callback. The callback then returns a failure value to
    // libcurl, and send rethrows this exception in place of libcurl's own code.
    std::exception_ptr callback_error;
    CURL* handle = nullptr;
    bool head_complete = false;  // the current answer's head has ended
    bool head_reported = false;  // on_head was called
    unsigned long long body_bytes = 0;
};

// Lets the request refuse a connection by its numeric address before the socket is opened.
curl_socket_t open_socket_cb(void* data, curlsocktype, struct curl_sockaddr* address) {
    auto* t = static_cast<Transfer*>(data);
    try {
        char host[INET6_ADDRSTRLEN] = {0};
        if (address->family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, host, sizeof host);
        else if (address->family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, host, sizeof host);
        t->request->check_address(host);
    } catch (...) {
        if (!t->callback_error) t->callback_error = std::current_exception();
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

// Hands the final head to the request's callback (once) and checks the size bound.
void report_head(Transfer* t) {
    // libcurl calls this from write_cb on every chunk of the body; the flag limits the work to the
    // first chunk, when the final head is known.
    if (t->head_reported) return;
    t->head_reported = true;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->response->status);
    if (t->request->max_body_bytes) {
        std::string length = t->response->header("content-length");
        // The announced length is trusted only when there is no content coding, since decoded
        // bytes differ from the length the server gives. A length that will not parse leaves
        // `announced` at 0, which passes the check.
        if (!length.empty() && t->response->header("content-encoding").empty()) {
            unsigned long long announced = 0;
            try {
                announced = std::stoull(length);
            } catch (...) {
            }
            if (announced > *t->request->max_body_bytes)
                throw ResponseTooLarge("the answer of " + t->request->url + " announces " + length +
                                       " bytes, more than the bound of " +
                                       std::to_string(*t->request->max_body_bytes));
        }
    }
    // on_head runs only after the bound check, so a refused answer never reaches the caller's
    // callback.
    if (t->request->on_head) t->request->on_head(*t->response);
}

size_t write_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // Exceptions cannot cross libcurl's C frames. Any one thrown here, from the bound or from
    // `on_data`, is stored, and returning 0 makes libcurl end the transfer with a write error.
    size_t len = size * n;
    try {
        report_head(t);
        t->body_bytes += len;
        // `body_bytes` counts the bytes after libcurl has decoded them, so the bound also covers a
        // compressed answer that grows as it is decoded.
        if (t->request->max_body_bytes && t->body_bytes > *t->request->max_body_bytes)
            throw ResponseTooLarge("the answer of " + t->request->url + " is larger than the bound of " +
                                   std::to_string(*t->request->max_body_bytes) + " bytes");
        if (t->request->on_data) t->request->on_data(std::string_view(data, len));
        else t->response->body.append(data, len);
    } catch (...) {
        t->callback_error = std::current_exception();
        return 0;  // aborts the transfer
    }
    return len;
}

size_t header_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        // Names are lowercased so that `Response::header`, which compares exactly, finds them when
        // asked in lowercase; the value loses its leading blanks and its trailing CR, LF and
        // spaces.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        t->response->headers.emplace_back(std::move(name), std::string(value));
    } else if (line.rfind("HTTP/", 0) == 0) {
        // A status line starts a new head. Clearing here keeps only the final answer's headers,
        // and head_complete goes back to false until that head's blank line.
        t->response->headers.clear();  // a new answer after a redirect or 100-continue
        t->head_complete = false;
    } else if (line == "\r\n" || line == "\n") {
        t->head_complete = true;
    }
    return len;
}

[[noreturn]] void raise_for(CURLcode code, const std::string& url, const char* errbuf, bool head_complete) {
    // libcurl's error buffer, when filled, is more specific than the generic text for the code;
    // the URL is added in parentheses.
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(code);
    std::string text = detail + " (" + url + ")";
    switch (code) {
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            throw ProtocolError(text);
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            // head_complete tells a failure in the body from one before or within the head. A
            // receive error after the blank line raises BodyError, one before it ProtocolError; a
            // time-out is split the same way below.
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
        default:
            throw TransferError(text);
    }
}

}  // namespace

// Returns the first header with exactly this name, or the empty text when there is none, so a
// missing header and an empty one look the same.
std::string Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

// A pool of idle easy handles guarded by `mutex`, so that one Session serves several threads; each
// handle is used by one transfer at a time.
struct Session::Impl {
    std::mutex mutex;
    std::vector<EasyPtr> idle;

    EasyPtr take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                EasyPtr h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        // A new handle is made outside the lock, since only the `idle` list needs guarding.
        EasyPtr h(curl_easy_init());
        if (!h) throw TransferError("could not start an HTTP transfer");
        return h;
    }
    void give_back(EasyPtr h) {
        std::lock_guard lock(mutex);
        // At most 8 idle handles are kept; a handle beyond that is freed by EasyPtr when `h` goes
        // out of scope.
        if (idle.size() < 8) idle.push_back(std::move(h));
    }
};

Session::Session(SessionOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    global_init_once();
}

Session::~Session() = default;

Response Session::send(const Request& request) {
    EasyPtr handle = impl_->take();
    CURL* h = handle.get();
    // Resetting clears every option of the handle's last transfer, so that none of them leaks into
    // this one.
    curl_easy_reset(h);

    Response response;
    Transfer transfer{&request, &response, nullptr, h};
    char errbuf[CURL_ERROR_SIZE] = {0};

    // NOSIGNAL keeps libcurl from using signals for its time-outs, which a program running
    // transfers on several threads needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    double connect_timeout = request.connect_timeout.value_or(options_.connect_timeout);
    // Seconds become milliseconds: a time-out of 2.5 is set as 2500, and the fraction below a
    // millisecond is dropped.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout * 1000));
    double timeout = request.timeout.value_or(options_.timeout);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
    if (request.read_timeout && *request.read_timeout > 0) {
        // No byte for this many seconds ends the transfer (libcurl counts whole seconds).
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Any fraction of a second rounds up, with 1 as the least: a read time-out of 2.3 waits 3
        // seconds and one of 0.4 waits 1.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(*request.read_timeout))));
    }
    if (request.follow_redirects) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    }
    if (request.proxy) curl_easy_setopt(h, CURLOPT_PROXY, request.proxy->c_str());
    if (request.check_address) {
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_socket_cb);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
    }
    if (request.buffer_size) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, *request.buffer_size);
    if (request.max_body_bytes)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    // Unless the request names codings, the empty text has libcurl offer every coding it supports
    // and decode the answer.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request.accept_encoding ? request.accept_encoding->c_str() : "");
    // The empty file name turns on libcurl's cookie engine without reading any file.
    if (options_.keep_cookies) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    if (request.ca_file && !request.ca_file->empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
    else if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (!options_.verify_tls) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // Any other method is sent as a POST under a custom method name, with the request's body.
        // POSTFIELDS does not copy the bytes, so `request.body` must stay unchanged until perform
        // returns, which the const reference held through send ensures.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    SlistPtr headers;
    auto add = [&](const std::string& k, const std::string& v) {
        std::string line = k + ": " + v;
        // curl_slist_append gives back the head of the list, which is the old head whenever one
        // exists. Releasing before the reset keeps the smart pointer from freeing the list it is
        // about to hold again; on failure the list stays owned and is freed.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) throw TransferError("out of memory building HTTP headers");
        headers.release();
        headers.reset(next);
    };
    for (const auto& [k, v] : options_.default_headers) add(k, v);
    for (const auto& [k, v] : request.headers) add(k, v);
    // An empty Expect header keeps libcurl from sending "Expect: 100-continue" and waiting for the
    // server's go-ahead before a body.
    add("Expect", "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(h);
    // An exception from a callback is rethrown ahead of libcurl's code, so the caller sees why the
    // transfer stopped (a refused address, a bound, its own error).
    if (transfer.callback_error) std::rethrow_exception(transfer.callback_error);
    if (code != CURLE_OK) {
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // A time-out before the connection stood is a connect time-out.
            long connect_code = 0;
            curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
            double connect_time = 0;
            curl_easy_getinfo(h, CURLINFO_CONNECT_TIME, &connect_time);
            // A connect time of zero means no connection was ever made, so a time-out then is a
            // ConnectTimeout rather than a read or body time-out.
            if (connect_time == 0.0)
                throw ConnectTimeout(std::string(errbuf[0] ? errbuf : "connection timed out") + " (" + request.url + ")");
        }
        raise_for(code, request.url, errbuf, transfer.head_complete);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status == 0) throw ProtocolError("the server closed the connection without an answer (" + request.url + ")");
    // The handle returns to the pool only here. On every exception above, EasyPtr frees it
    // instead.
    impl_->give_back(std::move(handle));
    // When no body came (a HEAD, an empty answer), write_cb never ran report_head, so on_head is
    // called here with the whole response.
    if (!transfer.head_reported) {
        transfer.head_reported = true;
        if (request.on_head) request.on_head(response);
    }
    return response;
}

Sleeper system_sleeper() {
    return [](double seconds) {
        // A wait of zero or less returns at once.
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
}

Clock system_clock() {
    return [] {
        // The wall clock, as seconds since the epoch with a fraction.
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
}

FailureKind failure_kind(const std::exception& error) {
    // The casts are tried in this order and the first that matches decides; an exception of none
    // of these classes is Other.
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
        // At most 19 digits keeps the value below 2^64, so the loop cannot overflow.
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
    // Only digits and at most 19 of them, so stoull can neither fail nor overflow here.
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 19) return std::nullopt;
    return std::stoull(v);
}

bool identity_coding(const Response& head) {
    std::string coding = head.header("content-encoding");
    std::transform(coding.begin(), coding.end(), coding.begin(), [](unsigned char c) { return std::tolower(c); });
    return coding.empty() || coding == "identity";
}

// A 206 whose range is not the one asked for: its bytes are dropped and the file fetched whole.
struct WrongRange {};

}  // namespace

FileTransferResult fetch_to_file(Session& session, Request request, FileTransfer& t) {
    // The byte bound is kept aside and removed from the request, so that Session does not apply it
    // to each transfer. It is counted here over the whole file, bytes on disk from an earlier
    // attempt included.
    const std::optional<unsigned long long> bound = request.max_body_bytes;
    request.method = "GET";
    request.body.clear();
    request.max_body_bytes.reset();  // counted here, across attempts
    // Offsets on disk are bytes of the representation itself, so no content coding is asked.
    request.accept_encoding = "identity";
    if (!request.buffer_size) request.buffer_size = static_cast<long>(t.buffer_size);
    const Headers base_headers = request.headers;

    for (int pass = 0;; ++pass) {
        std::error_code ec;
        unsigned long long offset = 0;
        // The resume offset is the size of the file already on disk; when it cannot be read, the
        // file is fetched from the start.
        if (std::filesystem::is_regular_file(t.path, ec)) offset = std::filesystem::file_size(t.path, ec);
        if (ec) offset = 0;
        // Only the first pass may ask for a range; a pass after WrongRange fetches the whole file.
        const bool ranged = offset > 0 && t.resumable && pass == 0;

        request.headers = base_headers;
        if (ranged) {
            request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
            // With If-Range, a server whose content has changed since the validator sends the
            // whole file with 200 instead of a range.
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
            if (status < 200 || status >= 300) return;  // an answer for the caller to judge; file untouched
            std::optional<unsigned long long> total;
            bool append = false;
            if (status == 206) {
                ContentRange cr = parse_content_range(head.header("content-range"));
                // Example: offset 4096 and "bytes 4096-9999/10000" fits when the known total is
                // 10000 or none is known; the bytes are then appended after the 4096 already on
                // disk.
                bool fits = ranged && cr.valid && cr.first && *cr.first == offset &&
                            (!t.total_size || !cr.total || *cr.total == *t.total_size);
                if (!fits) {
                    // On a ranged pass the partial content is dropped and the file fetched again;
                    // send carries this exception out of write_cb through callback_error.
                    if (ranged) throw WrongRange{};
                    throw TransferError("the answer of " + request.url + " is a partial content that was not asked for (" +
                                        head.header("content-range") + ")");
                }
                total = cr.total;
                append = true;
            } else if (identity_coding(head)) {
                total = header_number(head, "content-length");
            }
            if (bound && total && *total > *bound)
                throw ResponseTooLarge("the answer of " + request.url + " announces " + std::to_string(*total) +
                                       " bytes, more than the bound of " + std::to_string(*bound));
            // A 200 truncates the file and starts from zero, even when a range was asked for,
            // since the server sent the whole content.
            file.reset(std::fopen(t.path.c_str(), append ? "ab" : "wb"));
            if (!file) throw OSError("could not open " + t.path + " for writing");
            writing = true;
            written = append ? offset : 0;
            result.resumed = append;
            // Only an answer with no content coding can be resumed later, because only its bytes
            // on disk are offsets into the content itself.
            t.resumable = identity_coding(head);
            t.total_size = total;
            std::string etag = head.header("etag");
            // A weak ETag (one starting with "W/") is not used as the validator; Last-Modified
            // stands in for it, and the result may be empty.
            t.validator = (!etag.empty() && etag.rfind("W/", 0) != 0) ? etag : head.header("last-modified");
            t.head = result.head;
        };
        request.on_data = [&](std::string_view data) {
            // Bytes of an answer that opened no file, such as an error page or a 416, are dropped.
            if (!writing) return;  // body of an error answer
            // When appending, `written` started at the offset, so the bound counts the whole file
            // and not only this attempt's bytes.
            written += data.size();
            if (bound && written > *bound)
                throw ResponseTooLarge("the answer of " + request.url + " is larger than the bound of " +
                                       std::to_string(*bound) + " bytes");
            if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file.get()) != data.size())
                throw OSError("could not write to " + t.path);
        };
        try {
            Response r = session.send(request);
            // The status that send returns is used when the head callback left none.
            if (result.head.status == 0) result.head.status = r.status;
        } catch (const WrongRange&) {
            file.reset();
            std::filesystem::remove(t.path, ec);
            t.resumable = false;
            if (pass == 0) continue;
            throw TransferError("the answer of " + request.url + " kept a range that was not asked for");
        }
        if (file) {
            // Both the flush and the close are checked, since a write can fail at either. The
            // pointer is released before fclose so that the deleter does not close the file a
            // second time.
            int failed = std::fflush(file.get());
            FilePtr closing = std::move(file);
            if (failed != 0 || std::fclose(closing.release()) != 0) throw OSError("could not write to " + t.path);
        }
        // Expecting 10000 bytes and holding 7000 when the answer ends raises BodyError, and the
        // partial file stays on disk for a later resume.
        if (writing && t.total_size && written != *t.total_size)
            throw BodyError("the answer of " + request.url + " ended after " + std::to_string(written) + " of " +
                            std::to_string(*t.total_size) + " bytes");
        if (result.complete_already && t.head) {
            // Every byte came in an earlier attempt: its head describes the content.
            result.head = *t.head;
        }
        // Nothing was written for a 416 or an error answer, so the bytes on disk are those the
        // pass found there.
        result.bytes_on_disk = writing ? written : offset;
        return result;
    }
}

std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Letters, digits and "-_.~" stay as they are; every other byte becomes %XX in upper-case
        // hex, a space included: "a b/ü" in UTF-8 gives "a%20b%2F%C3%BC".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace qavo::support::http
