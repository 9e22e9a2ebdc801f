// The whole-site crawl spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_spider.hpp"

#include <set>

#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

namespace {
// The callback of the requests a rule builds; the rule is named by the meta entry "rule".
constexpr const char* kRuleCallback = "_callback";
}  // namespace

// The start addresses are read before init_allowed_domains because, without an "allowed_domains"
// keyword, their hosts become the hosts the crawl keeps to.
CrawlBaseSpider::CrawlBaseSpider(Kwargs kwargs) : Spider(std::move(kwargs)) {
    start_urls = string_list("start_urls");
    init_allowed_domains(start_urls);
    // Only a present, non-null "rules" keyword replaces the class rule. set_rules also sets
    // custom_rules_, which stops parse_web from following links on its own.
    if (const Value* rules = kwargs_.find("rules"); rules != nullptr && !rules->is_null())
        set_rules(rules_from_value(*rules));
}

// Builds the single default rule from a canonicalizing extractor. Its callback and request hook
// are names, not functions, so they are resolved at run time through call_operation and
// call_request_hook.
std::vector<Rule> CrawlBaseSpider::class_rules() {
    LinkExtractor::Options options;
    options.canonicalize = true;
    Rule rule;
    rule.link_extractor = LinkExtractor(std::move(options));
    rule.callback = "parse_web";
    rule.process_request = "add_playwright";
    return {std::move(rule)};
}

void CrawlBaseSpider::set_rules(std::vector<Rule> rules) {
    rules_ = std::move(rules);
    custom_rules_ = true;
}

// The base setup runs first, then each rule's named operations are checked, so a misspelled name
// fails before any request is built. A rule that carries a function for a step skips the check for
// that step. An empty name passes, because requests_to_follow and rule_response then skip that
// step.
void CrawlBaseSpider::from_crawler() {
    Spider::from_crawler();
    auto check = [&](const std::string& name) {
        if (!name.empty() && !has_operation(name))
            throw qavo::support::AttributeError("'" + this->name() + "' spider has no operation '" + name +
                                                "' for its rule");
    };
    for (const auto& rule : rules_) {
        if (!rule.callback_fn) check(rule.callback);
        if (!rule.process_request_fn) check(rule.process_request);
    }
}

// This list must stay in line with the names call_operation and call_request_hook dispatch. It
// does not tell callbacks from hooks, so each of the three names passes from_crawler in either
// role.
bool CrawlBaseSpider::has_operation(const std::string& name) const {
    return name == "parse_web" || name == "follow_selected_urls" || name == "add_playwright";
}

// Dispatches a rule's callback by name. Any name not handled here throws AttributeError only when
// a response for that rule arrives.
std::vector<Request> CrawlBaseSpider::call_operation(const std::string& name, const Response& response) {
    if (name == "parse_web") return parse_web(response);
    if (name == "follow_selected_urls") return follow_selected_urls(response);
    throw qavo::support::AttributeError("'" + this->name() + "' spider has no operation '" + name +
                                        "' that takes a response");
}

// Takes the request by value and returns it from the hook, so the hook's edits reach the request
// requests_to_follow keeps.
std::optional<Request> CrawlBaseSpider::call_request_hook(const std::string& name, Request request,
                                                          const Response& response) {
    if (name == "add_playwright") return add_playwright(request, response);
    throw qavo::support::AttributeError("'" + this->name() + "' spider has no request hook '" + name + "'");
}

// The scheduling entries match those of add_throttled_queue except the two auto-throttling ones,
// which are left out. It allows 8 browser pages per context where browser_spider_settings allows
// 4.
Value CrawlBaseSpider::custom_settings() const {
    const std::string handler = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler";
    return Value::object({{"LOG_LEVEL", "INFO"},
                          {"DOWNLOAD_HANDLERS", Value::object({{"http", handler}, {"https", handler}})},
                          {"PLAYWRIGHT_LAUNCH_OPTIONS", Value::object({{"headless", true}})},
                          {"TWISTED_REACTOR", "twisted.internet.asyncioreactor.AsyncioSelectorReactor"},
                          {"PLAYWRIGHT_MAX_PAGES_PER_CONTEXT", 8},
                          {"PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT", 180000},
                          {"SCHEDULER_PRIORITY_QUEUE", "scrapy.pqueues.DownloaderAwarePriorityQueue"},
                          {"CONCURRENT_REQUESTS", 100},
                          {"DNS_TIMEOUT", 180},
                          {"RETRY_TIMES", 2},
                          {"FEED_EXPORT_ENCODING", "utf-8"},
                          {"FILE_DIRECTORY_NAME", "files"},
                          {"DOWNLOAD_TIMEOUT", 180}});
}

// Start requests carry browser meta and the "errback" handler but no callback. call therefore
// receives an empty callback for them and passes their links to the rules.
std::vector<Request> CrawlBaseSpider::start() {
    Request like;
    like.meta = browser_meta();
    like.errback = "errback";
    return requests_for(start_urls, like);
}

// Browser entries are merged into the existing meta one key at a time. Assigning the meta
// wholesale would drop the "rule" index that requests_to_follow set, and rule_response would then
// return nothing for the page.
Request& CrawlBaseSpider::add_playwright(Request& request, const Response&) {
    Value page = browser_meta();
    for (auto& [k, v] : page.items()) request.meta[k] = v;
    request.errback = "errback";
    return request;
}

// The `seen` set spans all rules, so a link that two rules both extract is built only for the
// first. For example, if rules 0 and 1 both find /a, only rule 0 gets a request for it. A function
// hook is used before a named one, and a hook that returns none drops the request.
std::vector<Request> CrawlBaseSpider::requests_to_follow(const Response& response) {
    std::vector<Request> out;
    if (!response.is_html()) return out;
    std::set<std::string> seen;
    for (size_t i = 0; i < rules_.size(); ++i) {
        const Rule& rule = rules_[i];
        for (auto& link : rule.link_extractor.extract_links(response)) {
            if (!seen.insert(link).second) continue;
            Request r;
            r.url = std::move(link);
            r.callback = kRuleCallback;
            r.meta["rule"] = i;
            std::optional<Request> kept = std::move(r);
            if (rule.process_request_fn) kept = rule.process_request_fn(std::move(*kept), response);
            else if (!rule.process_request.empty()) kept = call_request_hook(rule.process_request, std::move(*kept), response);
            if (kept) out.push_back(std::move(*kept));
        }
    }
    return out;
}

// The rule is found again from the index stored in the request's meta. A missing or non-integer
// index gives no requests, and so does one outside the rule list: with two rules, index 2 yields
// nothing.
std::vector<Request> CrawlBaseSpider::rule_response(const Response& response) {
    const Value& index = response.request.meta.value("rule", Value());
    if (!index.is_number_unsigned() && !index.is_number_integer()) return {};
    auto i = index.get<long long>();
    if (i < 0 || static_cast<size_t>(i) >= rules_.size()) return {};
    const Rule& rule = rules_[static_cast<size_t>(i)];
    std::vector<Request> out;
    if (rule.callback_fn) out = rule.callback_fn(response);
    else if (!rule.callback.empty()) out = call_operation(rule.callback, response);
    // Following sends the reached page's links back through every rule, not only the rule that
    // reached it.
    if (rule.follow())
        for (auto& r : requests_to_follow(response)) out.push_back(std::move(r));
    return out;
}

// These requests carry no browser meta, so pages reached this way are fetched without rendering.
std::vector<Request> CrawlBaseSpider::follow_links(const Response& response) {
    if (!response.is_html()) return {};
    Request like;
    like.callback = "parse_web";
    return requests_for(detail::extract_links(response.body, response.url, true), like);
}

// An empty callback marks a start page. The rule callback marks a rule's request. Any other name
// is run as an operation, which throws for a name the spider lacks.
std::vector<Request> CrawlBaseSpider::call(const std::string& callback, const Response& response) {
    // A start page: reported to nobody; the rules take its links.
    if (callback.empty()) return requests_to_follow(response);
    if (callback == kRuleCallback) return rule_response(response);
    return call_operation(callback, response);
}

// A failure while reading the content type is logged and reported as an error item, and the page's
// links are still followed afterwards. A non-HTML page is reported as empty bytes.
std::vector<Request> CrawlBaseSpider::parse_web(const Response& response) {
    try {
        std::string type = content_type_text(response);
        Item item = type.find("text/html") != std::string::npos ? Item::bytes(response.body, type) : Item::bytes("");
        report(response.url, item);
    } catch (const std::exception& e) {
        logger().error(std::string("Failed to parse web: ") + e.what());
        report(response.url, Item::error(e));
    }
    // The caller's rules decide alone where the crawl goes.
    if (custom_rules_) return {};
    // With the class rule, every page's links lead back here, so the crawl widens page by page.
    // Only the allowed hosts and the crawl's limits end it.
    return follow_selected_urls(response);
}

std::vector<Request> CrawlBaseSpider::follow_selected_urls(const Response& response) {
    return follow_links(response);
}

// Only the handler name "errback" does anything; any other name is ignored without an error.
void CrawlBaseSpider::call_errback(const std::string& name, const Request& request, const std::string&) {
    if (name == "errback") errback(request);
}

// The page is reset after closing, so a second failure does not close it again.
void CrawlBaseSpider::errback(const Request&) {
    auto& page = current_browser_page();
    if (page) {
        page->close();
        page.reset();
    }
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
