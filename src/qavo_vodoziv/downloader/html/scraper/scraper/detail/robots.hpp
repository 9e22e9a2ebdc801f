// robots.txt rules read the way Google reads them: the most specific user-agent group, the
// longest matching path pattern ("*" and "$" wildcards), Allow winning a tie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

class RobotsRules {
public:
    /// Everything allowed.
    RobotsRules() = default;
    /// Parsed from a robots.txt body.
    explicit RobotsRules(std::string_view text);

    /// True when `user_agent` may fetch `url` (its path and query are matched).
    bool allowed(std::string_view url, std::string_view user_agent) const;

private:
    struct Rule {
        bool allow;
        std::string pattern;
    };
    struct Group {
        std::vector<std::string> agents;  // lower case
        std::vector<Rule> rules;
    };
    std::vector<Group> groups_;
};

/// The sitemap addresses a robots.txt declares ("Sitemap:" lines, any case), made absolute
/// against `base_url`.
std::vector<std::string> sitemap_urls_from_robots(std::string_view text, const std::string& base_url);

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
