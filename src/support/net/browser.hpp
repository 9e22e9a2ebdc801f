// A headless Chromium driven through the DevTools protocol over a pipe: one child process per
// Browser, pages that navigate, wait, answer their HTML and print to PDF.
//
// Usage:
//   Browser browser;                                  // launches headless Chromium
//   BrowserPage page = browser.new_page();
//   auto response = page.navigate(url, "networkidle", 5000);   // status, final url, headers
//   page.wait_for_selector("#ready", 2000);
//   std::string html = page.content();
//   std::string pdf = page.pdf();                     // PDF bytes
//   page.close();                                     // also done by the destructor
//
// The browser runs with a temporary profile that is removed afterwards, no background
// networking, no component updates and no first-run work. With `loopback_only` (the default)
// every address but the loopback ones goes to a proxy that does not exist and host names other
// than localhost do not resolve, so nothing leaves the machine. The child (with every process
// it started) is killed and reaped when the Browser goes, on every path.
//
// A Browser may serve pages to several threads; each BrowserPage is used by one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core/errors.hpp"
#include "support/core/value.hpp"

namespace qavo::support {

/// A failure the browser reports (a navigation error such as "net::ERR_CONNECTION_REFUSED at
/// http://...", a protocol error, a page that crashed or was closed, a browser that died).
QAVO_DEFINE_ERROR(BrowserError, Error, BrowserError);
/// A wait that did not end in time: "Timeout 5000ms exceeded." with what was waited for.
QAVO_DEFINE_ERROR(BrowserTimeoutError, BrowserError, BrowserTimeoutError);

struct BrowserOptions {
    /// The browser program; empty: $QAVO_CHROMIUM, else "chromium", "chromium-browser",
    /// "google-chrome" searched in PATH.
    std::string executable;
    bool headless = true;
    /// Sent instead of the browser's own user agent when not empty.
    std::string user_agent;
    /// Keep every page on loopback addresses (see the file comment).
    bool loopback_only = true;
    /// Proxy for every address ("http://host:port"); ignored with `loopback_only`.
    std::string proxy_server;
    /// Further command-line switches.
    std::vector<std::string> extra_args;
    /// How long the browser may take to start answering.
    std::chrono::milliseconds launch_timeout{30000};
};

/// The main document's answer to a navigation.
struct NavigationResponse {
    long status = 0;
    /// The final address after redirects.
    std::string url;
    /// Header names as the server sent them, in the browser's order.
    std::vector<std::pair<std::string, std::string>> headers;
    /// The first header of that name (any letter case), or "".
    std::string header(std::string_view name) const;
};

class Browser;

/// One tab. Closed by `close` or by the destructor, whichever comes first; every operation on
/// a closed page raises BrowserError "Target page, context or browser has been closed".
class BrowserPage {
public:
    BrowserPage(BrowserPage&&) noexcept;
    BrowserPage& operator=(BrowserPage&&) noexcept;
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;
    ~BrowserPage();

    /// Goes to `url` and waits until `wait_until` ("commit": the answer arrived;
    /// "domcontentloaded"; "load"; "networkidle": loaded and no network traffic for 500 ms).
    /// Answers the main document's response, or nullopt for addresses without one
    /// (about:blank, data:, a jump within the page). A page answered with an error status is a
    /// response, not an error. BrowserError with the browser's error text ("net::ERR_... at
    /// <url>"), BrowserTimeoutError after `timeout_ms` (0: no time-out), ValueError for an
    /// unknown `wait_until`.
    std::optional<NavigationResponse> navigate(const std::string& url, const std::string& wait_until = "load",
                                               long timeout_ms = 30000);
    /// Waits until an element matching the CSS `selector` is in the page and visible.
    /// BrowserTimeoutError after `timeout_ms` (0: no time-out); BrowserError for a selector the
    /// browser cannot parse.
    void wait_for_selector(const std::string& selector, long timeout_ms = 30000);
    /// Pauses for `ms` milliseconds (the page keeps running).
    void wait_for_timeout(long ms);
    /// The page's HTML as the browser serialises it now (doctype included).
    std::string content();
    /// The result of a JavaScript expression (awaited when it is a promise), as JSON.
    Value evaluate(const std::string& expression);
    /// The page printed to PDF; `options` are the protocol's print settings ("landscape",
    /// "printBackground", "scale", "paperWidth", "paperHeight" in inches, "marginTop", ...,
    /// "pageRanges", "preferCSSPageSize"). Answers the PDF bytes.
    std::string pdf(const Value& options = Value::object());
    /// Lets `allow` decide on every request the page makes from now on (navigations, redirects
    /// and the resources of its documents); a refused one fails as "net::ERR_BLOCKED_BY_CLIENT".
    /// `allow` runs on a thread of its own per request and may take its time (to resolve a
    /// host, say); an exception counts as a refusal. An empty function lifts the filter.
    void set_request_filter(std::function<bool(const std::string& url)> allow);
    /// The address the page shows now.
    std::string url();
    /// Closes the tab; later calls do nothing. Errors of the browser are raised.
    void close();
    bool is_closed() const;

private:
    friend class Browser;
    struct State;
    explicit BrowserPage(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

/// A running headless Chromium. Not copyable; movable.
class Browser {
public:
    explicit Browser(BrowserOptions options = {});
    Browser(Browser&&) noexcept;
    Browser& operator=(Browser&&) noexcept;
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;
    /// Kills the browser and its processes, reaps it and removes its profile.
    ~Browser();

    /// A new blank tab.
    BrowserPage new_page();
    /// The browser's product string ("Chrome/...").
    std::string version();
    /// Kills the browser now (the destructor's work); pages of it fail afterwards.
    void close();
    bool is_running() const;
    /// The browser's process id (-1 once it is closed).
    long pid() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

/// The browser program `Browser` would launch with these options; empty when none is found.
std::string find_browser_executable(const BrowserOptions& options = {});

}  // namespace qavo::support
