// The crawl engine under the spiders: requests, responses, settings, the spider contract and
// the loop that schedules, fetches and hands responses back to a spider.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper {

using qavo::support::Kwargs;
using qavo::support::Value;
using Headers = std::vector<std::pair<std::string, std::string>>;

/// What a spider reports for one address: page bytes, a text marker, or the error met there.
struct Item {
    enum class Kind { Bytes, Text, Error };
    Kind kind = Kind::Bytes;
    std::string data;          // the bytes, the text, or the error's message
    std::string error_type;    // for errors: the kind of the error (`support::kind_name`)
    std::string content_type;  // the page's Content-Type header, when the item is its body

    static Item bytes(std::string data, std::string content_type = {}) {
        return Item{Kind::Bytes, std::move(data), {}, std::move(content_type)};
    }
    static Item text(std::string data) { return Item{Kind::Text, std::move(data), {}, {}}; }
    static Item error(std::string type, std::string message) {
        return Item{Kind::Error, std::move(message), std::move(type), {}};
    }
    static Item error(const std::exception& e);
    bool is_error() const { return kind == Kind::Error; }
    /// Empty bytes or empty text (an error is never empty).
    bool empty() const { return kind != Kind::Error && data.empty(); }
};

/// The result callback every spider reports through: `callback(url, item)`.
using ResultCallback = std::function<void(const std::string& url, const Item& item)>;

struct Request {
    std::string url;
    std::string method = "GET";
    Headers headers;
    std::string body;
    /// Name of the spider operation that takes the response ("" = the spider's default).
    std::string callback;
    /// Name of the spider operation that takes a failure ("" = none).
    std::string errback;
    Value meta = Value::object();
    /// Skips the duplicate and off-site filters.
    bool dont_filter = false;
    int depth = 0;
};

struct Response {
    std::string url;  // final address, after redirects
    long status = 0;
    Headers headers;  // names in lower case, values as the bytes came
    std::string body;
    Request request;

    /// The first header of that (lower-case) name, or none.
    std::optional<std::string> header(std::string_view name) const;
    /// True when the answer is an HTML document (by its type, or by sniffing when it has none).
    bool is_html() const;
    /// True when the answer is an XML document by its type.
    bool is_xml() const;
};

/// The crawl's settings: the engine's defaults, then the spider class's `custom_settings`, then
/// a "custom_settings" keyword, each entry set at the same ("spider") priority so that a later
/// write replaces an earlier one.
class Settings {
public:
    Settings();
    void set(const std::string& key, Value value, std::string_view priority = "spider");
    const Value* find(const std::string& key) const;
    bool get_bool(const std::string& key, bool fallback = false) const;
    double get_double(const std::string& key, double fallback = 0) const;
    long long get_int(const std::string& key, long long fallback = 0) const;
    std::string get_string(const std::string& key, const std::string& fallback = {}) const;
    const Value& values() const { return values_; }
    /// True when a download handler of this name prefix is installed for http.
    bool handler_is(std::string_view prefix) const;

private:
    Value values_ = Value::object();
};

/// A browser page kept open after its response, for the spider to print and close.
class HeldPage {
public:
    virtual ~HeldPage() = default;
    /// Prints the page to a PDF file at `path`.
    virtual void pdf(const std::string& path) = 0;
    /// Closes the page (again: nothing).
    virtual void close() = 0;
};

/// Loads pages in a browser (requests whose meta has "playwright" true). The engine calls it
/// from worker threads, at most PLAYWRIGHT_MAX_PAGES_PER_CONTEXT at a time.
class PageFetcher {
public:
    virtual ~PageFetcher() = default;
    /// Navigates, runs the meta's page methods, and answers status, final address, headers and
    /// the page's HTML. A page kept open for the spider (meta "playwright_include_page") is
    /// handed over in `page`; every other page is closed before it answers.
    virtual Response fetch(const Request& request, std::shared_ptr<HeldPage>& page) = 0;
};

class Spider;

/// Statistics of one crawl.
struct CrawlStats {
    size_t requests = 0;
    size_t responses = 0;
    size_t filtered_duplicates = 0;
    size_t filtered_offsite = 0;
    size_t filtered_robots = 0;
    size_t refused_private = 0;
};

/// Runs the crawl of `spider` to its end (no request left, page limit or time limit reached)
/// on the calling thread. `pages` loads browser requests; without one they are fetched over
/// plain HTTP.
CrawlStats run_crawl(Spider& spider, PageFetcher* pages = nullptr);

/// Asks the crawls running in this process to stop at once: queued requests are dropped and
/// transfers cancelled; browser pages in progress finish and are closed. Safe in a signal
/// handler.
void request_crawl_stop();

/// While a browser response is handed to a spider: the page the fetcher kept open for it
/// (meta "playwright_include_page"), else empty. The spider takes it to close it.
std::shared_ptr<HeldPage>& current_browser_page();

/// Base of every spider. Keyword arguments are kept as attributes; operations are reached by
/// name, as the crawl names them in requests.
class Spider {
public:
    explicit Spider(Kwargs kwargs);
    virtual ~Spider() = default;
    Spider(const Spider&) = delete;
    Spider& operator=(const Spider&) = delete;

    virtual std::string name() const = 0;
    /// The class's crawl settings, in their order.
    virtual Value custom_settings() const = 0;

    /// Binds the spider to its crawl: the class settings, then the "custom_settings" keyword
    /// (a mapping; TypeError otherwise), each entry at priority "spider".
    virtual void from_crawler();

    /// The requests the crawl starts with.
    virtual std::vector<Request> start() = 0;
    /// Hands a response to the operation `callback` names ("" = default); answers new requests.
    virtual std::vector<Request> call(const std::string& callback, const Response& response) = 0;
    /// A request that failed and names an error handler; `page` is a browser page it held.
    virtual void call_errback(const std::string& errback, const Request& request, const std::string& error);
    /// A new request built from a response passes here before it is scheduled (request hooks).
    virtual void prepare(Request&) {}

    /// Domains the off-site filter admits (empty: every host).
    std::vector<std::string> allowed_domains;
    /// The result callback (none when the crawl gave none).
    ResultCallback callback;
    /// Told of every file the spider writes beside its results (address, path).
    std::function<void(const std::string& url, const std::string& path)> file_saved;
    Settings settings;
    const Kwargs& kwargs() const { return kwargs_; }
    const qavo::platform::qavo_core::Logger& logger() const;

protected:
    /// `callback(url, item)`; a missing callback raises TypeError as calling none does.
    void report(const std::string& url, const Item& item) const;
    /// The keyword as a list of strings (a single string becomes one element).
    std::vector<std::string> string_list(const std::string& key) const;
    /// `allowed_domains` from its keyword; absent, the hosts of `start` (so a crawl stays on the
    /// sites it was started on unless told otherwise).
    void init_allowed_domains(const std::vector<std::string>& start);

    Kwargs kwargs_;

private:
    mutable qavo::platform::qavo_core::LoggerPtr logger_;
};

/// One request per address, each a copy of `like` with its address.
std::vector<Request> requests_for(const std::vector<std::string>& urls, const Request& like);

/// The Content-Type header decoded as UTF-8 (strictly: UnicodeDecodeError otherwise); empty
/// when absent.
std::string content_type_text(const Response& response);

/// The spider classes by name ("ScrapeSpider", ...). ValueError for an unknown name.
std::unique_ptr<Spider> make_spider(const std::string& class_name, Kwargs kwargs);
/// True for the spiders that take their addresses as "sitemap_urls".
bool is_sitemap_spider(const std::string& class_name);

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper

namespace qavo_vodoziv::downloader::html::scraper::scraper {

/// An error that crossed from the crawl process: its kind (by name) and text as raised there.
class CrawlProcessError : public qavo::support::Error {
public:
    CrawlProcessError(const std::string& kind, std::string message)
        : Error(std::move(message)),
          kind_(qavo::support::error_kind_named(kind).value_or(qavo::support::ErrorKind::RuntimeError)) {}
    qavo::support::ErrorKind kind() const noexcept override { return kind_; }

private:
    qavo::support::ErrorKind kind_;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper
