// The requests page downloader: GET with the retry policy of the page downloaders
// (total retries, back-off factor 1, Retry-After honoured), a page-type check, and the save.

#include "qavo_vodoziv/downloader/html/requests_downloader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "qavo_vodoziv/downloader/html/html_json.hpp"
#include "qavo_vodoziv/downloader/html/utils/address_guard.hpp"
#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "qavo_vodoziv/loader/html/utils/html_utils.hpp"
#include "support/net/retry.hpp"
#include "support/net/url.hpp"

namespace qavo_vodoziv::downloader::html {
namespace http = qavo::support::http;

namespace {

constexpr double kBackoffFactor = 1.0;
constexpr double kBackoffMax = 120.0;
constexpr double kRetryAfterMax = 3600.0;

std::shared_ptr<http::Session> make_session() {
    http::SessionOptions options;
    options.timeout = 0;  // a page may take long: time-outs come from the call, or bound stalls
    options.connect_timeout = DEFAULT_CONNECT_TIMEOUT;
    options.user_agent = "qavo_vodoziv";
    return std::make_shared<http::Session>(options);
}

bool is_retry_status(long status) {
    return std::find(RETRY_STATUS_FORCELIST.begin(), RETRY_STATUS_FORCELIST.end(), status) !=
           RETRY_STATUS_FORCELIST.end();
}

/// The pause a Retry-After header asks for on the statuses whose header is honoured, at most an
/// hour; none otherwise.
std::optional<double> asked_pause(const http::Response& response) {
    if (response.status != 413 && response.status != 429 && response.status != 503) return std::nullopt;
    return http::retry_after(response, kRetryAfterMax);
}

/// Whether a failed transfer is tried again: a connection that could not be made (in time) or
/// broke off, not an answer that did not come in time (each retry would hold the call for
/// another time-out), nor a refusal, an answer too large or an error status.
bool retries_error(const std::exception& e) {
    if (dynamic_cast<const utils::PrivateAddressError*>(&e) || dynamic_cast<const http::ResponseTooLarge*>(&e) ||
        dynamic_cast<const HTTPError*>(&e))
        return false;
    if (dynamic_cast<const http::ConnectError*>(&e)) return true;
    if (dynamic_cast<const http::ReadTimeout*>(&e)) return false;
    return dynamic_cast<const qavo::support::TimeoutError*>(&e) || dynamic_cast<const http::TransferError*>(&e);
}

/// The proxy for `url` from a map of scheme (or "all") to proxy address; none when it names none.
std::optional<std::string> proxy_for(const Value& proxies, const std::string& url) {
    if (!proxies.is_object()) return std::nullopt;
    std::string scheme;
    try {
        scheme = qavo::support::url::urlsplit(url).scheme;
    } catch (const qavo::support::ValueError&) {
        return std::nullopt;
    }
    for (const std::string& key : {scheme, std::string("all")}) {
        auto it = proxies.find(key);
        if (it != proxies.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

/// True for an answer that can be a web page: an HTML or XHTML type, or no type with
/// content that is HTML text.
bool is_page_type(const http::Response& response) {
    std::string type = content_type_media(response.header("content-type"));
    if (type.empty()) return response.body.find('\0') == std::string::npos;
    return type == "text/html" || type == "application/xhtml+xml" ||
           ((type == "text/plain" || type == "application/xml" || type == "text/xml") &&
            loader::html::utils::is_html_content(response.body));
}

}  // namespace

RequestsDownloader::RequestsDownloader() : RequestsDownloader(Options{}) {}

RequestsDownloader::RequestsDownloader(Options options)
    : options_(std::move(options)),
      session_(make_session()),
      logger_(qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.downloader.html.requests_downloader")) {
    if (!options_.sleeper) options_.sleeper = http::system_sleeper();
}

RequestsDownloader::RequestsDownloader(const Kwargs& kwargs) : RequestsDownloader([&] {
    Options o;
    o.max_retries = kwargs.get_or<int>("max_retries", 3);
    if (const Value* t = kwargs.find("timeout"); t != nullptr && !t->is_null())
        o.timeout = http::positive_timeout(kwargs.get_or<double>("timeout", 0), "timeout");
    if (const Value* p = kwargs.find("proxies")) o.proxies = *p;
    o.allow_private_addresses = kwargs.get_or<bool>("allow_private_addresses", false);
    o.max_page_bytes = kwargs.get_or<unsigned long long>("max_page_bytes", DEFAULT_MAX_PAGE_BYTES);
    return o;
}()) {}

Value RequestsDownloader::_convert_to_json(const std::string& url, const std::string& html_content,
                                           const std::string& content_type) const {
    return html_json_record(url, decode_page_bytes(html_content, content_type));
}

void RequestsDownloader::_cleanup_file_on_error(const std::optional<std::string>& saved_path) const {
    if (!saved_path) return;
    std::error_code ec;
    if (!std::filesystem::exists(*saved_path, ec)) return;
    if (!std::filesystem::remove(*saved_path, ec) && ec)
        logger_->warning("Failed to delete file " + *saved_path + ": " + ec.message());
}

http::Response RequestsDownloader::fetch(const std::string& source, const std::optional<double>& timeout,
                                         const Value& proxies, int retries) {
    http::Request request;
    request.url = source;
    request.follow_redirects = true;
    request.max_redirects = 30;
    if (timeout) {
        request.connect_timeout = *timeout;
        request.read_timeout = *timeout;
    }
    request.max_body_bytes = options_.max_page_bytes;
    request.max_body_setting = "max_page_bytes";
    request.proxy = proxy_for(proxies, source);
    request.public_addresses_only = !options_.allow_private_addresses;
    http::RetryPolicy policy;
    policy.max_retries = retries;
    policy.retries_status = [](const http::Response& response) { return is_retry_status(response.status); };
    policy.retries_error = retries_error;
    policy.asked_pause = asked_pause;
    // urllib3's back-off: none before the first retry, then the factor doubled per retry.
    policy.backoff = [](int n) { return n == 0 ? 0.0 : std::min(kBackoffMax, kBackoffFactor * std::pow(2.0, n)); };
    policy.sleep = [this](double seconds) {
        if (seconds > 0) options_.sleeper(seconds);
    };
    return http::send_with_retries(*session_, request, policy);
}

std::vector<std::string> RequestsDownloader::download(const std::string& source, const std::string& output,
                                                      const Kwargs& kwargs) {
    std::optional<double> timeout = options_.timeout;
    if (kwargs.contains("timeout")) {
        const Value* t = kwargs.find("timeout");
        timeout = t == nullptr || t->is_null()
                      ? std::nullopt
                      : std::optional<double>(http::positive_timeout(kwargs.get_or<double>("timeout", 0), "timeout"));
    }
    int retries = kwargs.contains("max_retries") ? kwargs.get_or<int>("max_retries", 0) : options_.max_retries;
    const Value* call_proxies = kwargs.find("proxies");
    const Value& proxies = call_proxies != nullptr ? *call_proxies : options_.proxies;
    if (retries != options_.max_retries) {
        options_.max_retries = retries;
        session_ = make_session();
    }

    std::optional<std::string> saved_path;
    try {
        logger_->info("Downloading HTML content from: " + source);
        http::Response response = fetch(source, timeout, proxies, retries);
        if (response.status >= 400 && response.status <= 599)
            throw HTTPError(response.status, source, response.headers, response.body);
        if (!is_page_type(response))
            throw NotHTMLContentError("The content at " + source + " is not an HTML page (content type " +
                                      (response.header("content-type").empty() ? std::string("none")
                                                                              : response.header("content-type")) +
                                      ")");
        Value record = _convert_to_json(source, response.body, response.header("content-type"));
        std::string path = save_html_json(record, output, source);
        saved_path = path;
        logger_->info("Successfully downloaded HTML content from: " + source);
        return {path};
    } catch (const std::exception& e) {
        _cleanup_file_on_error(saved_path);
        logger_->error("Failed to download HTML content from " + source + ": " + e.what());
        throw;
    }
}

}  // namespace qavo_vodoziv::downloader::html
