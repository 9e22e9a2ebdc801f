// robots.txt parsing and matching.
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/robots.hpp"

#include <algorithm>
#include <cctype>

#include "support/net/url.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {
namespace {

// Strips leading and trailing whitespace; an all-blank string gives an empty one.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// A path pattern with "*" (any run) and a final "$" (end of path) against a path.
bool pattern_matches(std::string_view pattern, std::string_view path) {
    // A trailing "$" makes the pattern match the whole path; without it the pattern only has to
    // match a prefix of the path.
    bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored) pattern.remove_suffix(1);
    // Positions in `path` reachable after matching a prefix of the pattern.
    std::vector<size_t> positions{0};
    size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == '*') {
            // A "*" can absorb any run, so every position from the earliest reachable one up to
            // the path's end becomes reachable, which already covers the later positions.
            size_t from = *std::min_element(positions.begin(), positions.end());
            positions.clear();
            for (size_t p = from; p <= path.size(); ++p) positions.push_back(p);
            ++i;
            continue;
        }
        // The literal runs up to the next "*"; each reachable position followed by it advances by
        // its length. Example: "/a*b$" on "/axb" gives {0}, then {2}, then {2,3,4}, then {4}, and
        // 4 is the path's end, so it matches.
        size_t j = pattern.find('*', i);
        std::string_view lit = pattern.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        std::vector<size_t> next;
        for (size_t p : positions)
            if (path.substr(p, lit.size()) == lit) next.push_back(p + lit.size());
        positions = std::move(next);
        if (positions.empty()) return false;
        i += lit.size();
    }
    // Without "$", reaching the end of the pattern at any position is enough.
    if (!anchored) return true;
    return std::find(positions.begin(), positions.end(), path.size()) != positions.end();
}

}  // namespace

// Consecutive User-agent lines share one group, and any other line ends that run. Allow and
// Disallow lines before the first User-agent are dropped, and an empty value adds no rule.
RobotsRules::RobotsRules(std::string_view text) {
    bool last_was_agent = false;
    for (const auto& raw : qavo::support::text::splitlines(text)) {
        std::string line = raw;
        auto hash = line.find('#');
        // Comments are cut at "#" before the key is split off, so a commented-out line adds
        // nothing.
        if (hash != std::string::npos) line.resize(hash);
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = qavo::support::text::ascii_lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (key == "user-agent") {
            if (!last_was_agent || groups_.empty()) groups_.push_back({});
            groups_.back().agents.push_back(qavo::support::text::ascii_lower(value));
            last_was_agent = true;
            continue;
        }
        last_was_agent = false;
        if (groups_.empty()) continue;
        if ((key == "allow" || key == "disallow") && !value.empty())
            groups_.back().rules.push_back({key == "allow", value});
    }
}

bool RobotsRules::allowed(std::string_view address, std::string_view user_agent) const {
    std::string path;
    try {
        auto parts = qavo::support::url::urlsplit(address);
        // The rules are matched against the path plus its query, with an empty path read as "/".
        path = parts.path.empty() ? "/" : parts.path;
        if (!parts.query.empty()) path += "?" + parts.query;
    } catch (const std::exception&) {
        // An address that does not parse is allowed, and so is robots.txt itself.
        return true;
    }
    if (path == "/robots.txt") return true;
    // The groups of the longest agent token the crawler's name starts with; "*" otherwise.
    std::string agent = qavo::support::text::ascii_lower(user_agent);
    size_t best = 0;
    bool specific = false;
    // Example: groups naming "bot" and "botnet" with crawler "botnet/1.0" give best 6, so only the
    // "botnet" groups apply; with no matching token the "*" groups apply.
    for (const auto& g : groups_)
        for (const auto& a : g.agents)
            if (a != "*" && !a.empty() && agent.rfind(a, 0) == 0 && a.size() > best) {
                best = a.size();
                specific = true;
            }
    const Rule* winner = nullptr;
    for (const auto& g : groups_) {
        bool applies = false;
        for (const auto& a : g.agents)
            if (specific ? (a.size() == best && agent.rfind(a, 0) == 0) : a == "*") applies = true;
        if (!applies) continue;
        for (const auto& r : g.rules) {
            if (!pattern_matches(r.pattern, path)) continue;
            // Among the matching rules of the groups that apply, the longest pattern wins and an
            // Allow beats a Disallow of equal length; with no matching rule the address is
            // allowed.
            if (winner == nullptr || r.pattern.size() > winner->pattern.size() ||
                (r.pattern.size() == winner->pattern.size() && r.allow && !winner->allow))
                winner = &r;
        }
    }
    return winner == nullptr || winner->allow;
}

std::vector<std::string> sitemap_urls_from_robots(std::string_view text, const std::string& base_url) {
    std::vector<std::string> out;
    for (const auto& line : qavo::support::text::splitlines(text)) {
        std::string l = trim(line);
        // The "sitemap:" prefix is checked in any case after trimming, and the value after its
        // eight characters is joined to `base_url`; a value that urljoin throws on is skipped.
        if (qavo::support::text::ascii_lower(l).rfind("sitemap:", 0) != 0) continue;
        std::string address = trim(l.substr(8));
        try {
            out.push_back(qavo::support::url::urljoin(base_url, address));
        } catch (const std::exception&) {
        }
    }
    return out;
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
