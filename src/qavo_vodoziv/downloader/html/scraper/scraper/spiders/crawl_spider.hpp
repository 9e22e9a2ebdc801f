// The whole-site crawl spider: start pages and the pages they link to are rendered in the
// browser, deeper pages fetched plainly; every page reached through a link is reported.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/rules.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

/// The crawl spider. Without "allowed_domains" the crawl keeps to the hosts of its start
/// addresses; DEPTH_LIMIT and CLOSESPIDER_PAGECOUNT bound it further when set.
///
/// Its rules decide which links of a page are requested: the class rule takes every link of a
/// start page to `parse_web`, which reports the page and requests all of its links in turn. A
/// "rules" keyword (a list of rule maps, see `Rule::from_value`) replaces the class rules; the
/// crawl then goes only where those rules lead: `parse_web` reports the pages but follows no
/// links itself, and a rule continues from the pages it reaches only when it follows.
class CrawlBaseSpider : public Spider {
public:
    explicit CrawlBaseSpider(Kwargs kwargs);
    std::string name() const override { return "crawl_spider"; }
    Value custom_settings() const override;
    /// Also checks that the rules name operations the spider has (AttributeError otherwise).
    void from_crawler() override;
    std::vector<Request> start() override;
    std::vector<Request> call(const std::string& callback, const Response& response) override;
    void call_errback(const std::string& errback, const Request& request, const std::string& error) override;

    /// The rule's request hook: browser meta and the error handler on a link request.
    virtual Request& add_playwright(Request& request, const Response& response);
    /// The rule's page callback: reports the page, then answers the requests for its links.
    virtual std::vector<Request> parse_web(const Response& response);
    /// Plain requests for the page's links (canonical), each with `parse_web` as callback.
    virtual std::vector<Request> follow_selected_urls(const Response& response);
    /// Closes a browser page a failed request held.
    virtual void errback(const Request& request);

    /// The one rule of the class: every link (canonical) to `parse_web` through `add_playwright`,
    /// not followed.
    static std::vector<Rule> class_rules();
    /// Replaces the rules, as the "rules" keyword does.
    void set_rules(std::vector<Rule> rules);
    const std::vector<Rule>& rules() const { return rules_; }
    /// True when the caller's rules replaced the class rules.
    bool custom_rules() const { return custom_rules_; }

    /// Runs the operation a rule names as its callback on a response.
    virtual std::vector<Request> call_operation(const std::string& name, const Response& response);
    /// Runs the operation a rule names as its request hook; none drops the request.
    virtual std::optional<Request> call_request_hook(const std::string& name, Request request, const Response& response);
    /// True when the spider has an operation of that name.
    virtual bool has_operation(const std::string& name) const;

    std::vector<std::string> start_urls;

protected:
    /// The requests the rules build from a page's links, each link once across the rules.
    std::vector<Request> requests_to_follow(const Response& response);
    /// Plain requests for the canonical links of an HTML page, each to `parse_web`.
    std::vector<Request> follow_links(const Response& response);

private:
    /// A response of a rule's request: its callback, then its links when the rule follows.
    std::vector<Request> rule_response(const Response& response);

    std::vector<Rule> rules_ = class_rules();
    bool custom_rules_ = false;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
