// One web page fetched through the Keldo web-search service, saved as one Keldo JSON file.
// The service is reached through a client the host hands in (its protocol is the client
// library's, not ours).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::downloader {

/// The web-page request of the client library, built once per download.
class KeldoRequest {
public:
    virtual ~KeldoRequest() = default;
};

/// What the downloader needs of the Keldo client library.
class KeldoService {
public:
    virtual ~KeldoService() = default;
    /// `GetWebPageRequest(source=..., return_html=..., json_schema=...)`.
    virtual std::shared_ptr<KeldoRequest> make_request(const std::string& source, const Value& return_html,
                                                       const Value& json_schema) = 0;
    /// One attempt: open a client on `base_url`, `authenticate(token=token)`, then
    /// `fetch_web_page(request, timeout=timeout)`; the client is closed whatever happens.
    virtual Value fetch(const std::string& base_url, const std::string& token, const KeldoRequest& request,
                        const std::optional<double>& timeout) = 0;
    /// How the retry rule sees an error of `fetch`.
    struct ErrorInfo {
        bool connect_error = false;      // httpx ConnectError
        bool timeout = false;            // httpx TimeoutException
        std::optional<long> status;      // httpx HTTPStatusError with a response
    };
    virtual ErrorInfo classify(const std::exception_ptr& error) const;
};

/// Errors a C++ client raises, of the kinds the retry rule knows.
using qavo::support::ConnectionError;
using qavo::support::TimeoutError;
QAVO_DEFINE_ERROR(KeldoConnectError, ConnectionError, ConnectionError);
QAVO_DEFINE_ERROR(KeldoTimeoutException, TimeoutError, TimeoutError);
class KeldoHTTPStatusError : public qavo::support::OSError {
public:
    KeldoHTTPStatusError(std::string message, std::optional<long> status)
        : OSError(std::move(message)), status_(status) {}
    const std::optional<long>& status_code() const { return status_; }

private:
    std::optional<long> status_;
};

class KeldoDownloader : public RetryableDownloader {
public:
    KeldoDownloader(std::string base_url, std::string token, std::shared_ptr<KeldoService> service,
                    RetrySettings retry_config = {});

    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override;
    std::string class_name() const override { return "KeldoDownloader"; }
    std::vector<std::string> network_retry_exceptions() const override { return {"TimeoutException", "ConnectError"}; }
    bool _should_retry(const std::exception_ptr& error) const override;

    static Value _fields_to_json_schema(const Value& fields);
    Value _fetch_data(const KeldoRequest& request);

    const std::string& base_url() const { return base_url_; }
    const std::string& token() const { return token_; }

private:
    std::string base_url_;
    std::string token_;
    std::shared_ptr<KeldoService> service_;
};

}  // namespace qavo_vodoziv::downloader
