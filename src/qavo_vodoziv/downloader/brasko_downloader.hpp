// Crawl records of the Brasko data API for a list of domains and a time window, saved as one
// Brasko JSON file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "support/kwargs/kwargs.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::downloader {

/// Longest cleaned source kept in a Brasko file name (characters).
inline constexpr size_t BRASKO_SOURCE_NAME_LIMIT = 100;

/// The cleaned source of a Brasko file name: lower-cased, every run of characters other than
/// a-z and 0-9 made one "_", cut to BRASKO_SOURCE_NAME_LIMIT characters.
std::string brasko_clean_source(const std::string& source);

/// One JSON exchange of the service downloaders: sends `request` (time-outs from
/// `timeout`, or the library's defaults when none), raises HTTPError for an error status and
/// answers the parsed body (JSONDecodeError when it is not JSON).
Value fetch_json(qavo::support::http::Session& session, qavo::support::http::Request request,
                 const std::optional<double>& timeout);

/// Writes `value` as indented JSON (2 spaces, ASCII escapes) through a temporary name and a
/// rename; on failure the downloader's clean-up runs on `path` and the error is raised again.
void write_service_json(const RetryableDownloader& downloader, const std::string& path, const Value& value);

class BraskoDownloader : public RetryableDownloader {
public:
    static const std::vector<std::string> OPTIONAL_QUERY_PARAMS;

    BraskoDownloader(std::string endpoint_url, RetrySettings retry_config = {},
                     std::optional<std::string> api_key = std::nullopt);
    /// Keywords: endpoint_url (required), retry_config, api_key.
    explicit BraskoDownloader(const Kwargs& kwargs);

    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override;
    std::string class_name() const override { return "BraskoDownloader"; }
    std::vector<std::string> network_retry_exceptions() const override {
        return {"ChunkedEncodingError", "ConnectionError", "ProtocolError"};
    }
    bool _should_retry(const std::exception_ptr& error) const override;

    qavo::support::http::Headers _build_request_headers() const;
    Value _fetch_data(const Value& query_params);

    const std::string& endpoint_url() const { return endpoint_url_; }
    const std::optional<std::string>& api_key() const { return api_key_; }

private:
    std::string endpoint_url_;
    std::optional<std::string> api_key_;
    std::shared_ptr<qavo::support::http::Session> session_;
};

/// The HTTP downloaders' retry rule: an HTTPError is retried when its status is one of
/// RETRYABLE_HTTP_STATUS_CODES; anything else when it is of the class's network kinds.
bool http_should_retry(const RetryableDownloader& d, const std::exception_ptr& error);

}  // namespace qavo_vodoziv::downloader
