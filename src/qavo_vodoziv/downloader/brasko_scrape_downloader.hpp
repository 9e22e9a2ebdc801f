// One web page scraped through the Brasko scrape or general-scrape endpoint, saved with base
// element metadata as one Brasko Scrape JSON file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "support/kwargs/kwargs.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::downloader {

// The key text is fixed here; nothing in this header reads it.
inline const std::string BRASKO_SCRAPE_RESULT_KEY = "brasko_scrape_result";

class BraskoScrapeDownloader : public RetryableDownloader {
public:
    static const std::vector<std::string> GENERAL_SCRAPE_BODY_PARAMS;

    // Only the two endpoint URLs are required; retry_config defaults to a value-initialised
    // RetrySettings and api_key to no key.
    BraskoScrapeDownloader(std::string scrape_endpoint_url, std::string general_scrape_endpoint_url,
                           RetrySettings retry_config = {}, std::optional<std::string> api_key = std::nullopt);
    /// Keywords: scrape_endpoint_url, general_scrape_endpoint_url (required), retry_config, api_key.
    explicit BraskoScrapeDownloader(const Kwargs& kwargs);

    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override;
    std::string class_name() const override { return "BraskoScrapeDownloader"; }
    // The errors are matched by name as strings; this is the same three-name list the direct file
    // downloader uses.
    std::vector<std::string> network_retry_exceptions() const override {
        return {"ChunkedEncodingError", "ConnectionError", "ProtocolError"};
    }
    bool _should_retry(const std::exception_ptr& error) const override;

    // Static, so it uses neither the endpoints nor the session.
    static Value _fields_to_schema(const Value& fields);
    Value _collect_general_scrape_params(const Kwargs& kwargs) const;
    qavo::support::http::Headers _build_request_headers() const;
    // Not const, unlike the two helpers declared before it.
    Value _fetch_data(const std::string& endpoint_url, const Value& request_body);

    // These accessors return references into the object, so the references are valid only while
    // the downloader lives.
    const std::string& scrape_endpoint_url() const { return scrape_endpoint_url_; }
    const std::string& general_scrape_endpoint_url() const { return general_scrape_endpoint_url_; }
    const std::optional<std::string>& api_key() const { return api_key_; }

private:
    std::string scrape_endpoint_url_;
    std::string general_scrape_endpoint_url_;
    // Empty when no key was given.
    std::optional<std::string> api_key_;
    // Held by shared_ptr, so copies of a downloader share one session.
    std::shared_ptr<qavo::support::http::Session> session_;
};

}  // namespace qavo_vodoziv::downloader
