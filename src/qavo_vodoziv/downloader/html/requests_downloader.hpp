// One web page fetched with a plain HTTP GET (retrying transient failures) and saved as a
// downloaded HTML JSON record.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/base_downloader.hpp"
#include "support/core/value.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::downloader::html {

using qavo::support::Value;

/// An answer whose type is no web page (a PDF, an image, ...): nothing is saved.
using qavo::support::ValueError;
QAVO_DEFINE_ERROR(NotHTMLContentError, ValueError, ValueError);

/// Largest page body a page download takes unless a caller says otherwise (64 MiB).
inline constexpr unsigned long long DEFAULT_MAX_PAGE_BYTES = 64ULL << 20;

/// Seconds a connection may take to be made when the caller sets no time-out.
inline constexpr double DEFAULT_CONNECT_TIMEOUT = 15.0;

/// Statuses the retry policy tries again, and the statuses whose Retry-After it honours.
inline const std::vector<long> RETRY_STATUS_FORCELIST = {429, 500, 502, 503, 504};

class RequestsDownloader : public BaseDownloader {
public:
    struct Options {
        int max_retries = 3;
        /// Seconds for connecting and for each wait on the answer; none: 15 seconds to connect,
        /// and the HTTP client's defaults after that (no byte for 60 seconds, or a transfer
        /// slower than its minimum rate, fails). A connection that cannot be made is tried
        /// again (`max_retries`), an answer that does not come in time is not.
        std::optional<double> timeout;
        /// Largest page body taken, in bytes (decoded).
        unsigned long long max_page_bytes = DEFAULT_MAX_PAGE_BYTES;
        /// Null, or a map from scheme ("http", "https") to a proxy address.
        Value proxies;
        /// Fetch addresses on loopback and private networks (off: such addresses are refused,
        /// redirects and every connection included).
        bool allow_private_addresses = false;
        /// Pauses between attempts (tests record them instead of sleeping).
        qavo::support::http::Sleeper sleeper;
    };

    RequestsDownloader();
    explicit RequestsDownloader(Options options);
    /// Keywords: max_retries, timeout (a positive number of seconds or None), proxies,
    /// allow_private_addresses, max_page_bytes.
    explicit RequestsDownloader(const Kwargs& kwargs);

    /// Fetches `source` and saves it into `output`; answers the one path written. Keywords
    /// "timeout", "max_retries" and "proxies" replace the settings for this call when present
    /// (a new "max_retries" stays for later calls). Raises HTTPError for an error status (after
    /// the retries for 429 and 5xx), NotHTMLContentError for an answer that is no page, the
    /// HTTP client's errors, PrivateAddressError for a refused address.
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override;
    std::string class_name() const override { return "RequestsDownloader"; }

    /// The record for `url` and the answer's body, decoded by its charset.
    virtual Value _convert_to_json(const std::string& url, const std::string& html_content,
                           const std::string& content_type = {}) const;
    /// Removes the file of a download that failed after saving it (a warning when it cannot).
    void _cleanup_file_on_error(const std::optional<std::string>& saved_path) const;

    int max_retries() const { return options_.max_retries; }
    const std::optional<double>& timeout() const { return options_.timeout; }
    const Value& proxies() const { return options_.proxies; }
    bool allow_private_addresses() const { return options_.allow_private_addresses; }
    unsigned long long max_page_bytes() const { return options_.max_page_bytes; }
    const std::shared_ptr<qavo::support::http::Session>& session() const { return session_; }

    const qavo::platform::qavo_core::LoggerPtr& logger() const { return logger_; }

private:
    qavo::support::http::Response fetch(const std::string& source, const std::optional<double>& timeout,
                                        const Value& proxies, int retries);

    Options options_;
    std::shared_ptr<qavo::support::http::Session> session_;
    qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::downloader::html
