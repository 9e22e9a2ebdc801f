// The downloader router: what kind of source a host holds before anything is fetched.
#pragma once

#include <optional>
#include <string>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/orx_router/base_orx_router.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::orx_router {

/// Seconds the HEAD probe waits to connect and for the answer.
inline constexpr double HEAD_REQUEST_TIMEOUT = 5.0;
extern const char* const CONTENT_DISPOSITION_FILENAME_PATTERN;

class DownloaderRouter : public BaseORXRouter {
public:
    /// `allow_private_addresses`: let the HEAD probe reach loopback, private and other
    /// non-public addresses (off: such an address is never probed and routes as a web page).
    static constexpr bool kDefaultAllowPrivateAddresses = false;
    explicit DownloaderRouter(bool allow_private_addresses = kDefaultAllowPrivateAddresses);

    /// {"downloader_type": ...}. Keywords read: `input_type` ("brasko", "youtube_url",
    /// "direct_file_url" name the type outright) and `ca_certs_path` (CA file of the HEAD probe).
    Value route(const Value& source, const Kwargs& kwargs) override;
    using BaseORXRouter::route;

    virtual bool _is_youtube_url(const std::string& source) const;
    virtual bool _is_google_drive_url(const std::string& source) const;
    /// One HEAD request (a second without the CA file after a TLS failure); true for a file
    /// download. Only a 2xx answer decides; failures are logged and answer false.
    virtual bool _is_direct_file_url(const std::string& source, const std::optional<std::string>& ca_certs_path) const;

    std::string class_name() const override { return "DownloaderRouter"; }

    qavo::platform::qavo_core::LoggerPtr logger;
    bool allow_private_addresses() const { return allow_private_addresses_; }

protected:
    /// Sends the HEAD request; raises the HTTP layer's errors.
    virtual qavo::support::http::Response _head(const std::string& source, const std::string& ca_file) const;

private:
    bool allow_private_addresses_ = false;
};

}  // namespace qavo_vodoziv::orx_router
