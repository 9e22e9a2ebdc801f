// libcurl behind the Session: global init once, one easy handle per transfer at a time.
#include "support/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace qavo::support::http {
namespace {

void global_init_once() {
    static std::once_flag flag;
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

struct Transfer {
    const Request* request = nullptr;
    Response* response = nullptr;
    std::exception_ptr callback_error;
};

size_t write_cb(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    try {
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
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        t->response->headers.emplace_back(std::move(name), std::string(value));
    } else if (line.rfind("HTTP/", 0) == 0) {
        t->response->headers.clear();  // a new answer after a redirect or 100-continue
    }
    return len;
}

[[noreturn]] void raise_for(CURLcode code, const std::string& url, const char* errbuf) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(code);
    std::string text = detail + " (" + url + ")";
    switch (code) {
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
            throw ReadTimeout(text);
        default:
            throw TransferError(text);
    }
}

}  // namespace

std::string Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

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
        EasyPtr h(curl_easy_init());
        if (!h) throw TransferError("could not start an HTTP transfer");
        return h;
    }
    void give_back(EasyPtr h) {
        std::lock_guard lock(mutex);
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
    curl_easy_reset(h);

    Response response;
    Transfer transfer{&request, &response, nullptr};
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout * 1000));
    double timeout = request.timeout.value_or(options_.timeout);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
    curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (!options_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str());
    if (request.follow_redirects) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 30L);
    }
    if (!options_.verify_tls) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    SlistPtr headers;
    auto add = [&](const std::string& k, const std::string& v) {
        std::string line = k + ": " + v;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) throw TransferError("out of memory building HTTP headers");
        headers.release();
        headers.reset(next);
    };
    for (const auto& [k, v] : options_.default_headers) add(k, v);
    for (const auto& [k, v] : request.headers) add(k, v);
    add("Expect", "");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(h);
    if (transfer.callback_error) std::rethrow_exception(transfer.callback_error);
    if (code != CURLE_OK) {
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // A time-out before the connection stood is a connect time-out.
            long connect_code = 0;
            curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connect_code);
            double connect_time = 0;
            curl_easy_getinfo(h, CURLINFO_CONNECT_TIME, &connect_time);
            if (connect_time == 0.0)
                throw ConnectTimeout(std::string(errbuf[0] ? errbuf : "connection timed out") + " (" + request.url + ")");
        }
        raise_for(code, request.url, errbuf);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    impl_->give_back(std::move(handle));
    return response;
}

std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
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
