// One web page rendered in a headless Chromium (scripts run) and saved as a downloaded HTML
// JSON record; navigation retried with doubling pauses, hopeless errors ending it at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/downloader/base_downloader.hpp"
#include "support/core/value.hpp"
#include "support/net/browser.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::downloader::html {

using qavo::support::Value;

inline constexpr long DEFAULT_TIMEOUT = 5000;  // milliseconds
inline const std::string DEFAULT_WAIT_UNTIL = "networkidle";
inline constexpr int PLAYWRIGHT_DEFAULT_MAX_RETRIES = 2;
inline constexpr double DEFAULT_BACKOFF_FACTOR = 1;
/// Browser error codes that a repeat cannot cure (matched in upper case, anywhere in the text).
extern const std::vector<std::string> NON_RETRYABLE_ERROR_PATTERNS;

class PlaywrightDownloader : public BaseDownloader {
public:
    struct Options {
        bool headless = true;
        long timeout = DEFAULT_TIMEOUT;
        std::string wait_until = DEFAULT_WAIT_UNTIL;
        std::optional<std::string> user_agent;
        int max_retries = PLAYWRIGHT_DEFAULT_MAX_RETRIES;
        double backoff_factor = DEFAULT_BACKOFF_FACTOR;
        /// Fetch pages on loopback and private networks (off: the page address, every redirect
        /// and every request the page makes must resolve to public addresses only).
        bool allow_private_addresses = false;
        /// Keep the browser itself on loopback addresses (see qavo::support::Browser).
        bool browser_loopback_only = false;
        /// Pauses between attempts (tests record them instead of sleeping).
        qavo::support::http::Sleeper sleeper;
    };

    /// What one call sets up: the browser and its one page.
    struct Resources {
        std::unique_ptr<qavo::support::Browser> browser;
        std::unique_ptr<qavo::support::BrowserPage> page;
    };

    PlaywrightDownloader();
    explicit PlaywrightDownloader(Options options);
    /// Keywords: headless, timeout, wait_until, user_agent, max_retries, backoff_factor,
    /// allow_private_addresses, browser_loopback_only.
    explicit PlaywrightDownloader(const Kwargs& kwargs);

    /// Renders `source` and saves it into `output`; answers the one path written. Keywords:
    /// wait_for_selector (CSS), wait_timeout (ms; default the downloader's time-out).
    std::vector<std::string> download(const std::string& source, const std::string& output,
                                      const Kwargs& kwargs) override;
    std::string class_name() const override { return "PlaywrightDownloader"; }

    /// ValueError "Source URL cannot be empty", "... must have a scheme ...", "... must have a
    /// valid domain: ...", "... must use http or https: ...".
    virtual void _validate_source_url(const std::string& source) const;
    virtual std::shared_ptr<Resources> _setup_playwright() const;
    std::string _navigate_and_get_content_with_retry(const std::string& source, Resources& resources,
                                                     int max_retries,
                                                     const std::optional<std::string>& wait_for_selector = {},
                                                     const std::optional<long>& wait_timeout = {}) const;
    /// One navigation: HTTPError for an error status, PrivateAddressError for a redirect to a
    /// refused address, the browser's errors; answers the page's HTML.
    virtual std::string _navigate_and_get_content(const std::string& source, Resources& resources,
                                                  const std::optional<std::string>& wait_for_selector = {},
                                                  const std::optional<long>& wait_timeout = {}) const;
    static bool _is_non_retryable_playwright_error(const std::exception& error);
    std::string _save_content_to_json(const std::string& source, const std::string& html,
                                      const std::string& output) const;
    virtual Value _convert_to_dict(const std::string& address, const std::string& html) const;
    void _cleanup_file_on_error(const std::optional<std::string>& path) const;
    void _cleanup_playwright_resources(Resources& resources) const;

    const Options& options() const { return options_; }

    const qavo::platform::qavo_core::LoggerPtr& logger() const { return logger_; }

private:
    Options options_;
    qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::downloader::html
