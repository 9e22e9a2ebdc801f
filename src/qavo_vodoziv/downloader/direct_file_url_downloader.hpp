// Files at direct addresses streamed into an output folder, resumed after a broken transfer
// and named by the caller's extension, the answer's headers or the file's content.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "support/kwargs/kwargs.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::downloader {

inline const std::string TMP_EXTENSION = ".tmp";
inline const std::string UNKNOWN_EXTENSION = ".unknown";
inline const std::string FALLBACK_EXTENSION = ".bin";
/// Consulted before the standard MIME table, with the lower-cased type.
extern const std::map<std::string, std::string> MIME_TYPE_TO_EXTENSION_MAP;

/// The standard MIME table's preferred extension for a type (case-insensitive), or "".
std::string standard_mime_extension(std::string_view mime_type);

/// Largest file accepted unless the caller says otherwise (10 GiB).
inline constexpr unsigned long long DEFAULT_MAX_FILE_SIZE = 10ULL << 30;

class DirectFileURLDownloader : public RetryableDownloader {
public:
    struct Options {
        size_t stream_buffer_size = 65536;
        RetrySettings retry_config;
        /// Size bound in bytes; none: no bound.
        std::optional<unsigned long long> max_file_size = DEFAULT_MAX_FILE_SIZE;
        /// How many times a content-coded answer may inflate (0: no bound).
        double max_inflation_ratio = qavo::support::http::kDefaultMaxInflationRatio;
        /// Addresses that lead to loopback, private or other non-public networks are refused
        /// (before any connection, redirects included) unless this is set.
        bool allow_private_addresses = false;
        /// Used when the retry settings hold no time-out.
        double connect_timeout = qavo::support::http::kDefaultConnectTimeout;
        double read_timeout = qavo::support::http::kDefaultIdleTimeout;
        qavo::support::http::Clock clock;  // epoch seconds of the temporary name
    };

    DirectFileURLDownloader();
    explicit DirectFileURLDownloader(Options options);
    /// Keywords: stream_buffer_size, retry_config, max_file_size, max_inflation_ratio,
    /// allow_private_addresses.
    explicit DirectFileURLDownloader(const Kwargs& kwargs);

    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override;
    std::string class_name() const override { return "DirectFileURLDownloader"; }
    std::vector<std::string> network_retry_exceptions() const override {
        return {"ChunkedEncodingError", "ConnectionError", "ProtocolError"};
    }
    bool _should_retry(const std::exception_ptr& error) const override;

    /// One attempt: the body into `saved_path`; answers the final path (nothing renamed).
    std::string _execute_download(const std::string& source, const std::string& saved_path, const Kwargs& kwargs,
                                  qavo::support::http::FileTransfer& transfer);
    /// The header step: an extension with its "." or UNKNOWN_EXTENSION.
    std::string _get_file_extension_from_response(const qavo::support::http::Response& response) const;
    /// The content step: `file_path` with its extension replaced.
    std::string _detect_and_update_file_extension(const std::string& file_path) const;

    size_t stream_buffer_size() const { return options_.stream_buffer_size; }
    bool allow_private_addresses() const { return options_.allow_private_addresses; }
    std::optional<unsigned long long> max_file_size() const { return options_.max_file_size; }
    double max_inflation_ratio() const { return options_.max_inflation_ratio; }
    const std::shared_ptr<qavo::support::http::Session>& session() const { return session_; }

private:
    Options options_;
    std::shared_ptr<qavo::support::http::Session> session_;
};

/// The extension keyword checked: "." put in front; ValueError for one holding a path
/// separator or a NUL, or naming only ".".
std::string checked_extension(const std::string& extension);

}  // namespace qavo_vodoziv::downloader
