// The browser page downloader: address checks, one browser per call, navigation with retry,
// the save, and the clean-up of the file and of the browser on every path.

#include "qavo_vodoziv/downloader/html/playwright_downloader.hpp"

#include <cmath>
#include <filesystem>

#include "qavo_vodoziv/downloader/html/html_json.hpp"
#include "qavo_vodoziv/downloader/html/utils/address_guard.hpp"
#include "qavo_vodoziv/downloader/retryable_downloader.hpp"
#include "support/net/url.hpp"
#include "support/system/interrupt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html {

using qavo::support::BrowserError;

const std::vector<std::string> NON_RETRYABLE_ERROR_PATTERNS = {
    "net::ERR_NAME_NOT_RESOLVED", "net::ERR_CONNECTION_REFUSED", "net::ERR_BLOCKED_BY_CLIENT",
    "net::ERR_CERT_",             "net::ERR_SSL_",               "net::ERR_ABORTED",
    "net::ERR_INVALID_URL",       "net::ERR_UNSAFE_PORT",        "net::ERR_UNSAFE_REDIRECT",
};

namespace {

// Upper-cases byte by byte; the cast to unsigned char keeps negative char values out of
// std::toupper, and bytes of multi-byte UTF-8 pass through as plain bytes.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

/// A status a repeat may cure: server errors, 408 and 429.
bool retryable_status(long status) { return status >= 500 || status == 408 || status == 429; }

}  // namespace

// Delegates so that default options also get their sleeper filled in by the Options constructor.
PlaywrightDownloader::PlaywrightDownloader() : PlaywrightDownloader(Options{}) {}

PlaywrightDownloader::PlaywrightDownloader(Options options)
    : options_(std::move(options)),
      logger_(qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.downloader.html.playwright_downloader")) {
    // A caller may leave sleeper empty; it is filled here so the retry loop can always call it
    // between attempts.
    if (!options_.sleeper) options_.sleeper = qavo::support::http::system_sleeper();
}

// The lambda, called at once, builds Options from keywords, each missing keyword taking the same
// default as the Options field, then delegates to the Options constructor, which installs the
// sleeper.
PlaywrightDownloader::PlaywrightDownloader(const Kwargs& kwargs) : PlaywrightDownloader([&] {
    Options o;
    o.headless = kwargs.get_or<bool>("headless", true);
    o.timeout = kwargs.get_or<long>("timeout", DEFAULT_TIMEOUT);
    o.wait_until = kwargs.get_or<std::string>("wait_until", DEFAULT_WAIT_UNTIL);
    if (auto ua = kwargs.get_str("user_agent")) o.user_agent = *ua;
    o.max_retries = kwargs.get_or<int>("max_retries", PLAYWRIGHT_DEFAULT_MAX_RETRIES);
    o.backoff_factor = kwargs.get_or<double>("backoff_factor", DEFAULT_BACKOFF_FACTOR);
    o.allow_private_addresses = kwargs.get_or<bool>("allow_private_addresses", false);
    o.browser_loopback_only = kwargs.get_or<bool>("browser_loopback_only", false);
    return o;
}()) {}

void PlaywrightDownloader::_validate_source_url(const std::string& source) const {
    std::string trimmed = qavo::support::text::strip(source);
    if (trimmed.empty()) throw qavo::support::ValueError("Source URL cannot be empty");
    qavo::support::url::SplitResult parts;
    try {
        parts = qavo::support::url::urlsplit(trimmed);
    } catch (const qavo::support::ValueError&) {
        throw qavo::support::ValueError("Source URL must have a valid domain: " + source);
    }
    if (parts.scheme.empty())
        throw qavo::support::ValueError("Source URL must have a scheme (e.g., http:// or https://): " + source);
    if (parts.netloc.empty()) throw qavo::support::ValueError("Source URL must have a valid domain: " + source);
    // The browser would also open file, data and browser-internal addresses: only the web's two.
    if (!qavo::support::url::is_http_scheme(parts.scheme))
        throw qavo::support::ValueError("Source URL must use http or https: " + source);
}

// The browser comes first because the page is made from it; the shared_ptr lets download's release
// guard close both on any exit. The filter answers false, blocking the request, when
// check_public_url refuses its address.
std::shared_ptr<PlaywrightDownloader::Resources> PlaywrightDownloader::_setup_playwright() const {
    qavo::support::BrowserOptions browser_options;
    browser_options.headless = options_.headless;
    if (options_.user_agent) browser_options.user_agent = *options_.user_agent;
    browser_options.loopback_only = options_.browser_loopback_only;
    auto resources = std::make_shared<Resources>();
    resources->browser = std::make_unique<qavo::support::Browser>(browser_options);
    resources->page = std::make_unique<qavo::support::BrowserPage>(resources->browser->new_page());
    if (!options_.allow_private_addresses) {
        // Redirects and the page's own requests are held to the same rule as its address.
        resources->page->set_request_filter([](const std::string& url) {
            try {
                utils::check_public_url(url);
                return true;
            } catch (const utils::PrivateAddressError&) {
                return false;
            }
        });
    }
    return resources;
}

std::string PlaywrightDownloader::_navigate_and_get_content(const std::string& source, Resources& resources,
                                                            const std::optional<std::string>& wait_for_selector,
                                                            const std::optional<long>& wait_timeout) const {
    // Raised as RuntimeError, which the retry loop rethrows without another attempt.
    if (!resources.page) throw qavo::support::RuntimeError("Page object not found in resources");
    logger_->infof("Navigating to URL: %s", {source});
    auto response = resources.page->navigate(source, options_.wait_until, options_.timeout);
    // With no response, the redirect and status checks are skipped and the page content is still
    // read.
    if (response) {
        // Only a final address that differs from the requested one is checked; download has
        // already checked the requested address.
        if (!options_.allow_private_addresses && response->url != source) utils::check_public_url(response->url);
        // Any 4xx or 5xx becomes HTTPError with the final address, or source when the browser
        // reports none; the retry loop decides by its status whether to repeat.
        if (response->status >= 400 && response->status <= 599)
            throw HTTPError(response->status, response->url.empty() ? source : response->url, response->headers);
    }
    // An empty selector counts as none; with no wait_timeout the downloader's timeout is used,
    // e.g. 5000 ms by default.
    if (wait_for_selector && !wait_for_selector->empty()) {
        long selector_timeout = wait_timeout ? *wait_timeout : options_.timeout;
        logger_->debugf("Waiting for selector: %s", {*wait_for_selector});
        resources.page->wait_for_selector(*wait_for_selector, selector_timeout);
    }
    return resources.page->content();
}

bool PlaywrightDownloader::_is_non_retryable_playwright_error(const std::exception& error) {
    // Both the error text and each pattern are upper-cased, so "net::err_cert_authority_invalid"
    // still matches the prefix pattern "net::ERR_CERT_".
    std::string text = upper(error.what());
    for (const auto& pattern : NON_RETRYABLE_ERROR_PATTERNS)
        if (text.find(upper(pattern)) != std::string::npos) return true;
    return false;
}

// Makes max_retries + 1 attempts. The pause before attempt n (n ≥ 1) is backoff_factor · 2^(n−1):
// with factor 1 and max_retries 2 there are three attempts, with pauses of 1 s and 2 s.
std::string PlaywrightDownloader::_navigate_and_get_content_with_retry(
    const std::string& source, Resources& resources, int max_retries,
    const std::optional<std::string>& wait_for_selector, const std::optional<long>& wait_timeout) const {
    std::exception_ptr last_failure;
    for (int attempt = 0; attempt <= max_retries; ++attempt) {
        if (attempt > 0) {
            double pause = options_.backoff_factor * std::pow(2.0, attempt - 1);
            logger_->infof("Retrying navigation to %s (attempt %d/%d) after %.2f seconds",
                           {source, attempt + 1, max_retries + 1, pause});
            // Interrupts are checked both before and after the pause, so a stop requested while
            // sleeping ends the loop before another navigation starts.
            qavo::support::check_interrupt();
            options_.sleeper(pause);
            qavo::support::check_interrupt();
        }
        std::string error_text;
        try {
            // The handlers run from specific types to std::exception. The first three kinds end
            // the call at once; everything else is recorded and retried.
            return _navigate_and_get_content(source, resources, wait_for_selector, wait_timeout);
        } catch (const qavo::support::RuntimeError&) {
            throw;
        } catch (const qavo::support::Interrupted&) {
            throw;
        } catch (const qavo::support::ValueError&) {
            throw;  // a refused address or a setting the browser does not know: no repeat helps
        } catch (const HTTPError& e) {
            // For example, 404 is rethrown at once, while 503, 408 and 429 are recorded and
            // retried.
            if (!retryable_status(e.status_code())) throw;
            // Keeping the exception itself lets the caller receive the last failure's own type and
            // message after the final attempt.
            last_failure = std::current_exception();
            error_text = e.what();
        } catch (const BrowserError& e) {
            if (_is_non_retryable_playwright_error(e)) {
                logger_->errorf("Non-retryable Playwright error occurred for %s: %s. Skipping retries.",
                                {source, std::string(e.what())});
                throw;
            }
            last_failure = std::current_exception();
            error_text = e.what();
        } catch (const std::exception& e) {
            last_failure = std::current_exception();
            error_text = e.what();
        }
        logger_->warningf("Navigation attempt %d/%d failed for %s: %s",
                          {attempt + 1, max_retries + 1, source, error_text});
        // Logged only once, on the last attempt, just before the loop ends.
        if (attempt >= max_retries)
            logger_->errorf("Failed to navigate to %s after %d attempts", {source, max_retries + 1});
    }
    // last_failure is empty only when the loop never ran, which happens when max_retries is
    // negative.
    if (last_failure) std::rethrow_exception(last_failure);
    throw qavo::support::ValueError("max_retries must not be negative: no navigation was attempted for " + source);
}

// An overridable hook; the record itself comes from html_json_record.
Value PlaywrightDownloader::_convert_to_dict(const std::string& address, const std::string& html) const {
    return html_json_record(address, html);
}

std::string PlaywrightDownloader::_save_content_to_json(const std::string& source, const std::string& html,
                                                        const std::string& output) const {
    // Answers the path that save_html_json reports having written.
    return save_html_json(_convert_to_dict(source, html), output, source);
}

// Errors go into error_code rather than exceptions, because this runs while another exception is
// on its way out; no path or a missing file does nothing, and a failed removal is only logged.
void PlaywrightDownloader::_cleanup_file_on_error(const std::optional<std::string>& path) const {
    if (!path) return;
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec)) return;
    if (std::filesystem::remove(*path, ec)) {
        logger_->debugf("Cleaned up file on error: %s", {*path});
    } else if (ec) {
        logger_->warningf("Failed to clean up file %s: %s", {*path, ec.message()});
    }
}

// The page is closed before the browser it belongs to. Each handle is reset even when close
// throws, so a second call finds it null and closes nothing again.
void PlaywrightDownloader::_cleanup_playwright_resources(Resources& resources) const {
    // Each one released on its own: a failure is logged and the next is still released.
    auto release = [&](auto& resource, const char* name) {
        if (!resource) return;
        try {
            resource->close();
        } catch (const std::exception& e) {
            logger_->warningf("Failed to %s %s: %s", {"close", name, std::string(e.what())});
        }
        resource.reset();
    };
    release(resources.page, "page");
    release(resources.browser, "browser");
}

// The call validates the address, checks that it is public, sets up the browser, navigates with
// retry and saves. Release is declared after resources, so it is destroyed first and closes the
// page and browser on every exit, whether by return or by exception.
std::vector<std::string> PlaywrightDownloader::download(const std::string& source, const std::string& output,
                                                        const Kwargs& kwargs) {
    _validate_source_url(source);
    std::shared_ptr<Resources> resources;
    std::optional<std::string> written;
    struct Release {
        const PlaywrightDownloader* self;
        std::shared_ptr<Resources>& resources;
        ~Release() {
            if (resources) self->_cleanup_playwright_resources(*resources);
        }
    } release{this, resources};
    try {
        logger_->infof("Downloading HTML content from: %s", {source});
        // The address check runs on the stripped source before any browser starts, so a refused
        // host never launches one.
        if (!options_.allow_private_addresses) utils::check_public_url(qavo::support::text::strip(source));
        resources = _setup_playwright();
        std::optional<std::string> selector = kwargs.get_str("wait_for_selector");
        std::optional<long> wait_timeout;
        // wait_timeout may be an int or a float, and null counts as missing; the cast truncates
        // fractions, e.g. 1500.9 becomes 1500 ms.
        if (const Value* v = kwargs.find_typed("wait_timeout", {"int", "float"}); v != nullptr && !v->is_null())
            wait_timeout = static_cast<long>(v->get<double>());
        std::string html =
            _navigate_and_get_content_with_retry(source, *resources, options_.max_retries, selector, wait_timeout);
        std::string path = _save_content_to_json(source, html, output);
        // written is set only after the save has returned, so a failure earlier than this finds no
        // path and removes nothing.
        written = path;
        logger_->infof("Successfully downloaded HTML content from: %s", {source});
        return {path};
    } catch (const qavo::support::Interrupted&) {
        throw;  // the browser is still released; the file stays
    } catch (...) {
        // Deletes the saved file only when a path was recorded, then rethrows the original
        // exception unchanged.
        _cleanup_file_on_error(written);
        throw;
    }
}

}  // namespace qavo_vodoziv::downloader::html
