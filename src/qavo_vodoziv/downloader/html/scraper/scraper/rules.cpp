// Crawl rules and their link extractor.
#include "qavo_vodoziv/downloader/html/scraper/scraper/rules.hpp"

#include <set>

#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper {
namespace {

namespace pyre = qavo::support::pyre;
using qavo::support::TypeError;

// Turns rule and link-extractor option maps into Rule and LinkExtractor objects and back, and
// filters the links of HTML pages. Each from_value first checks the keys and type with check_keys.
// It then reads every option through texts, flag or operation. The LinkExtractor constructor
// compiles the allow and deny patterns once, so matches only has to search them. extract_links
// keeps the page's candidate links that matches accepts, dropping repeats by canonical form when
// unique is set. to_value writes every option back so from_value can rebuild the object; a rule
// holding functions refuses to be written.
void check_keys(const Value& value, const char* what, std::initializer_list<const char*> keys) {
    if (!value.is_object()) throw TypeError(std::string(what) + " options must be a mapping, not " + qavo::support::pyfmt::type_name(value));
    for (const auto& [k, v] : value.items()) {
        bool known = false;
        // The key is compared against each allowed name; the first key that matches none raises
        // the TypeError, phrased like a Python call.
        for (const char* name : keys) known = known || k == name;
        if (!known) throw TypeError(std::string(what) + "() got an unexpected keyword argument '" + k + "'");
    }
}

// A text, or a list of texts; none is the empty list.
std::vector<std::string> texts(const Value& map, const char* key) {
    std::vector<std::string> out;
    auto it = map.find(key);
    // A missing key and an explicit null both give the empty list, so {"allow": null} equals
    // leaving allow out.
    if (it == map.end() || it->is_null()) return out;
    // A single text is wrapped: "allow": "/docs/" reads as ["/docs/"].
    if (it->is_string()) return {it->get<std::string>()};
    if (!it->is_array()) throw TypeError(std::string("'") + key + "' must be a text or a list of texts");
    for (const auto& v : *it) {
        // One non-text element rejects the whole option; no partial list is returned.
        if (!v.is_string()) throw TypeError(std::string("'") + key + "' must be a text or a list of texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

bool flag(const Value& map, const char* key, bool fallback) {
    auto it = map.find(key);
    // Missing or null falls back to the caller's default, so unique stays true unless given false.
    if (it == map.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) throw TypeError(std::string("'") + key + "' must be true or false");
    return it->get<bool>();
}

// An operation name, or "" for none.
std::string operation(const Value& map, const char* key) {
    auto it = map.find(key);
    // An empty string means no operation; has_callback and follow test for it, and name_or_none
    // writes it back as null.
    if (it == map.end() || it->is_null()) return {};
    if (!it->is_string()) throw TypeError(std::string("Rule '") + key + "' must name an operation of the spider");
    return it->get<std::string>();
}

Value list(const std::vector<std::string>& v) {
    Value out = Value::array();
    for (const auto& s : v) out.push_back(s);
    return out;
}

Value name_or_none(const std::string& s) { return s.empty() ? Value() : Value(s); }

// With an empty domain list this is false, which is why matches tests allow_domains for emptiness
// before calling it.
bool host_in_any(const std::string& host, const std::vector<std::string>& domains) {
    for (const auto& d : domains)
        if (detail::host_in_domain(host, d)) return true;
    return false;
}

}  // namespace

LinkExtractor::LinkExtractor(Options options) : options_(std::move(options)) {
    // Compiling here makes a bad pattern fail when the extractor is built, not on the first page.
    for (const auto& p : options_.allow) allow_.push_back(pyre::compile(p));
    for (const auto& p : options_.deny) deny_.push_back(pyre::compile(p));
    // XPath expressions are only checked here; they are applied per page in extract_links.
    for (const auto& x : options_.restrict_xpaths) detail::check_xpath(x);
}

LinkExtractor LinkExtractor::from_value(const Value& value) {
    // A null option value gives the default extractor, with no patterns or domain filters.
    if (value.is_null()) return LinkExtractor();
    check_keys(value, "LinkExtractor",
               {"allow", "deny", "allow_domains", "deny_domains", "restrict_xpaths", "canonicalize", "unique"});
    Options o;
    o.allow = texts(value, "allow");
    o.deny = texts(value, "deny");
    o.allow_domains = texts(value, "allow_domains");
    o.deny_domains = texts(value, "deny_domains");
    o.restrict_xpaths = texts(value, "restrict_xpaths");
    o.canonicalize = flag(value, "canonicalize", false);
    o.unique = flag(value, "unique", true);
    return LinkExtractor(std::move(o));
}

Value LinkExtractor::to_value() const {
    return Value::object({{"allow", list(options_.allow)},
                          {"deny", list(options_.deny)},
                          {"allow_domains", list(options_.allow_domains)},
                          {"deny_domains", list(options_.deny_domains)},
                          {"restrict_xpaths", list(options_.restrict_xpaths)},
                          {"canonicalize", options_.canonicalize},
                          {"unique", options_.unique}});
}

bool LinkExtractor::matches(const std::string& url) const {
    // An empty allow list accepts every address; otherwise at least one pattern must be found
    // somewhere in it (a search, not a full match).
    if (!allow_.empty()) {
        bool any = false;
        for (const auto& p : allow_) any = any || p->search(url).has_value();
        if (!any) return false;
    }
    // Deny is checked after allow, so an address matching both is rejected.
    for (const auto& p : deny_)
        if (p->search(url)) return false;
    // Skips parsing the host when no domain filter is set.
    if (options_.allow_domains.empty() && options_.deny_domains.empty()) return true;
    std::string host = detail::url_host(url);
    if (!options_.allow_domains.empty() && !host_in_any(host, options_.allow_domains)) return false;
    // deny_domains is tested last, so it overrides allow_domains for a host in both.
    return !host_in_any(host, options_.deny_domains);
}

std::vector<std::string> LinkExtractor::extract_links(const Response& response) const {
    std::vector<std::string> out;
    if (!response.is_html()) return out;
    std::set<std::string> seen;
    for (auto& link : detail::link_candidates(response.body, response.url, options_.restrict_xpaths)) {
        if (!matches(link)) continue;
        // The canonical form is computed even with canonicalize off, because uniqueness is always
        // judged on it.
        std::string canonical = detail::canonicalize_url(link);
        // The first occurrence wins and later duplicates are dropped, so output keeps document
        // order.
        if (options_.unique && !seen.insert(canonical).second) continue;
        out.push_back(options_.canonicalize ? std::move(canonical) : std::move(link));
    }
    return out;
}

Rule Rule::from_value(const Value& value) {
    check_keys(value, "Rule", {"link_extractor", "callback", "follow", "process_request"});
    Rule r;
    r.link_extractor = LinkExtractor::from_value(value.value("link_extractor", Value()));
    r.callback = operation(value, "callback");
    r.process_request = operation(value, "process_request");
    // follow_flag stays unset when follow is missing or null, so Rule::follow() then derives it
    // from whether there is a callback.
    if (auto it = value.find("follow"); it != value.end() && !it->is_null()) r.follow_flag = flag(value, "follow", false);
    return r;
}

Value Rule::to_value() const {
    // Functions cannot be put into the map, so such a rule throws instead of being written without
    // them.
    if (callback_fn || process_request_fn)
        throw TypeError("A rule holding a function cannot be sent to the crawl process: name an operation of the "
                        "spider, or run a spider class of your own in this process");
    // An unset follow is written as null so from_value restores the unset state, not a fixed flag.
    return Value::object({{"link_extractor", link_extractor.to_value()},
                          {"callback", name_or_none(callback)},
                          {"follow", follow_flag ? Value(*follow_flag) : Value()},
                          {"process_request", name_or_none(process_request)}});
}

std::vector<Rule> rules_from_value(const Value& value) {
    if (!value.is_array()) throw TypeError(std::string("'rules' must be a list of rules, not ") + qavo::support::pyfmt::type_name(value));
    std::vector<Rule> out;
    // The first invalid rule throws; no partial list is returned.
    for (const auto& v : value) out.push_back(Rule::from_value(v));
    return out;
}

Value rules_to_value(const std::vector<Rule>& rules) {
    Value out = Value::array();
    for (const auto& r : rules) out.push_back(r.to_value());
    return out;
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper
