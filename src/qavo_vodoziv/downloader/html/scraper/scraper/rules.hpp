// Crawl rules: which links of a page a crawl spider follows, and what it does with them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"
#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper {

/// Picks the links of an HTML page. A link is kept when it matches one of `allow` (or `allow`
/// is empty), matches none of `deny`, its host is in one of `allow_domains` (or that is empty)
/// and in none of `deny_domains`; with `restrict_xpaths`, only links inside the elements those
/// expressions select count. Patterns are regular expressions searched in the absolute address.
/// Links to files that are no web pages (documents, media, archives) and to schemes other than
/// http, https, ftp and file are never kept.
class LinkExtractor {
public:
    struct Options {
        std::vector<std::string> allow;
        std::vector<std::string> deny;
        std::vector<std::string> allow_domains;
        std::vector<std::string> deny_domains;
        std::vector<std::string> restrict_xpaths;
        /// Addresses in canonical form (sorted query, no fragment).
        bool canonicalize = false;
        /// Each link once (compared in canonical form).
        bool unique = true;
    };

    LinkExtractor() : LinkExtractor(Options{}) {}
    /// re.error (PatternError) for a pattern that does not compile; ValueError for an XPath
    /// expression that does not.
    explicit LinkExtractor(Options options);

    /// From a map of the options above (a text stands for a one-element list); TypeError for
    /// another key or a value of the wrong type.
    static LinkExtractor from_value(const Value& value);
    /// The options as a map, every key present.
    Value to_value() const;

    const Options& options() const { return options_; }
    /// The kept links of the page, in document order; none for a page that is not HTML.
    std::vector<std::string> extract_links(const Response& response) const;
    /// The address filters alone (patterns and domains).
    bool matches(const std::string& url) const;

private:
    Options options_;
    std::vector<qavo::support::pyre::PatternPtr> allow_, deny_;
};

/// A Python-side function in a rule, for spiders that run in the caller's process.
using RuleCallback = std::function<std::vector<Request>(const Response&)>;
/// Answers the request to schedule, or none to drop it.
using RuleRequestHook = std::function<std::optional<Request>(Request, const Response&)>;

/// One crawl rule: the links its extractor keeps become requests; each response goes to the
/// spider operation `callback` names (none: nothing reports it) and, when the rule follows,
/// the rules are applied to it again. `process_request` names the spider operation each new
/// request passes through before it is scheduled.
struct Rule {
    LinkExtractor link_extractor;
    std::string callback;
    /// Given follow flag; none: follow only when there is no callback.
    std::optional<bool> follow_flag;
    std::string process_request;
    /// In place of the names, functions of the caller (these rules cannot cross to the crawl
    /// process).
    RuleCallback callback_fn;
    RuleRequestHook process_request_fn;

    bool follow() const { return follow_flag.value_or(callback.empty() && !callback_fn); }
    bool has_callback() const { return !callback.empty() || static_cast<bool>(callback_fn); }

    /// From a map with the keys "link_extractor" (a map of its options), "callback", "follow"
    /// and "process_request", each optional; TypeError for another key or a wrong type.
    static Rule from_value(const Value& value);
    /// The rule as such a map; TypeError when it holds a function.
    Value to_value() const;
};

/// Rules from a list of rule maps; TypeError when `value` is no list.
std::vector<Rule> rules_from_value(const Value& value);
/// The rules as a list of maps (TypeError for a rule holding a function).
Value rules_to_value(const std::vector<Rule>& rules);

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper
