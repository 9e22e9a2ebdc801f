// Sitemaps and sitemap indexes (plain or gzip), parsed without network access or entities.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

/// One entry of a sitemap: its `loc` and the alternate-language addresses it lists.
struct SitemapEntry {
    std::string loc;
    std::vector<std::string> alternates;
};

struct Sitemap {
    /// The root element's name without namespace ("urlset", "sitemapindex", ...).
    std::string type;
    std::vector<SitemapEntry> entries;
};

/// Parses sitemap XML. External entities and DTDs are never loaded; a document that is not
/// XML answers an empty type.
Sitemap parse_sitemap(std::string_view xml);

/// Each entry's `loc`, followed by its alternates when `alternate`.
std::vector<std::string> iterloc(const Sitemap& sitemap, bool alternate);

/// True when the bytes start with gzip's magic number.
bool is_gzip(std::string_view data);

/// Inflates gzip data; none when it is corrupt or inflates beyond `max_size` bytes.
std::optional<std::string> gunzip(std::string_view data, size_t max_size);

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
