// Crawl pages loaded in headless Chromium.
#include "qavo_vodoziv/downloader/html/scraper/scraper/browser/browser_pages.hpp"

#include <algorithm>

#include "qavo_vodoziv/downloader/html/utils/address_guard.hpp"
#include "support/net/browser.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::browser {
namespace {

using qavo::support::BrowserPage;

class KeptPage : public HeldPage {
public:
    explicit KeptPage(BrowserPage page) : page_(std::move(page)) {}
    // Throwing out of a destructor would end the program, so any error from this last close is
    // dropped; a page the spider already closed through close() is closed here a second time.
    ~KeptPage() override {
        try {
            page_.close();
        } catch (...) {
        }
    }
    // The page is printed first, and only then are the bytes written to `path` with
    // fs::atomic_write.
    void pdf(const std::string& path) override { qavo::support::fs::atomic_write(path, page_.pdf()); }
    void close() override { page_.close(); }

private:
    BrowserPage page_;
};

// The page methods of the request's meta, in order ("wait_for_timeout", "wait_for_selector").
void run_page_methods(BrowserPage& page, const Value& meta, long timeout_ms) {
    // Without a "playwright_page_methods" array the page stays as navigated. An entry with another
    // method name, no args, or a first argument of the wrong type is skipped silently. For example
    // {"method":"wait_for_selector","args":["#main"]} waits at most the navigation timeout.
    auto it = meta.find("playwright_page_methods");
    if (it == meta.end() || !it->is_array()) return;
    for (const auto& m : *it) {
        std::string method = m.value("method", std::string());
        Value args = m.value("args", Value::array());
        if (method == "wait_for_timeout" && !args.empty() && args[0].is_number())
            page.wait_for_timeout(args[0].get<long>());
        else if (method == "wait_for_selector" && !args.empty() && args[0].is_string())
            page.wait_for_selector(args[0].get<std::string>(), timeout_ms);
    }
}

}  // namespace

// The settings are read once here. The navigation timeout defaults to 30000 ms, and an unset or
// null USER_AGENT gives an empty string.
BrowserPageFetcher::BrowserPageFetcher(const Settings& settings)
    : navigation_timeout_ms_(settings.get_int("PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 30000)),
      loopback_only_(settings.get_bool("BROWSER_LOOPBACK_ONLY", false)),
      block_private_(settings.get_bool("BLOCK_PRIVATE_ADDRESSES", false)),
      user_agent_(settings.get_string("USER_AGENT")) {}

BrowserPageFetcher::~BrowserPageFetcher() = default;

bool BrowserPageFetcher::available() { return !qavo::support::find_browser_executable().empty(); }

// The browser is launched by the first call only. The mutex lets concurrent worker threads share
// that one instance. The returned reference outlives the lock because nothing here resets browser_
// once it is set.
qavo::support::Browser& BrowserPageFetcher::browser() {
    std::lock_guard lock(mutex_);
    if (!browser_) {
        qavo::support::BrowserOptions options;
        options.loopback_only = loopback_only_;
        options.user_agent = user_agent_;
        browser_ = std::make_unique<qavo::support::Browser>(options);
    }
    return *browser_;
}

Response BrowserPageFetcher::fetch(const Request& request, std::shared_ptr<HeldPage>& held) {
    BrowserPage page = browser().new_page();
    Response r;
    try {
        // The filter is consulted for each request the page makes. A PrivateAddressError from
        // check_public_url becomes a refusal (false); any other exception from it is not caught
        // here.
        if (block_private_) {
            page.set_request_filter([](const std::string& url) {
                try {
                    utils::check_public_url(url);
                    return true;
                } catch (const utils::PrivateAddressError&) {
                    return false;
                }
            });
        }
        // When navigate yields no navigation record, the final address is read from the page and
        // the status is taken as 200, and no headers are copied.
        auto nav = page.navigate(request.url, "load", navigation_timeout_ms_);
        run_page_methods(page, request.meta, navigation_timeout_ms_);
        r.body = page.content();
        r.url = nav ? nav->url : page.url();
        r.status = nav ? nav->status : 200;
        if (nav) {
            for (const auto& [k, v] : nav->headers) {
                std::string name = k;
                // Names are lowered because Response::header compares exactly against lower-case
                // names.
                name = qavo::support::text::ascii_lower(name);
                // The body is the browser's serialisation, always UTF-8.
                if (name == "content-type") {
                    // Any parameters are replaced, e.g. "text/html; charset=iso-8859-1" becomes
                    // "text/html; charset=utf-8".
                    r.headers.emplace_back(name, v.substr(0, v.find(';')) + "; charset=utf-8");
                    continue;
                }
                r.headers.emplace_back(name, v);
            }
        }
    } catch (...) {
        // On any failure the tab is closed before the error goes on, and `held` is left as it was.
        page.close();
        throw;
    }
    // With "playwright_include_page" true, the page is moved into a KeptPage handed back through
    // `held`, so its lifetime follows the last shared_ptr holder; otherwise it is closed before
    // returning.
    if (request.meta.value("playwright_include_page", false)) held = std::make_shared<KeptPage>(std::move(page));
    else page.close();
    return r;
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::browser
