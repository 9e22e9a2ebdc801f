// The scraper-backed HTML downloader.
#include "qavo_vodoziv/downloader/html/html_downloader.hpp"

#include <ctime>
#include <set>

#include "qavo_vodoziv/downloader/html/exception/item_scrape_failed_exception.hpp"
#include "qavo_vodoziv/downloader/html/html_json.hpp"
#include "qavo_vodoziv/downloader/html/markdown/html_to_markdown.hpp"
#include "qavo_vodoziv/downloader/html/utils/web_utils.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::downloader::html {
namespace {

using exception::ItemScrapeFailedException;

// Fetches pages with one WebScraperExecutor run per call and saves each page that arrived as an
// HTML JSON record. Every entry point first builds its keywords with merged: the constructor's
// keywords, the call's over them, and private-address blocking on by default. It then goes through
// the virtual scrape and turns each (address, item) pair into a record with _convert_to_json and
// save_html_json. The crawl and sitemap variants only choose a default spider before calling
// download_from_multiple_urls. download_sitemap_links keeps just the addresses and writes them to
// a text file named from local_stamp's local time.
std::string local_stamp(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

}  // namespace

HTMLDownloader::HTMLDownloader(Kwargs kwargs)
    : kwargs_(std::move(kwargs)), logger_(qavo::platform::qavo_core::LoggerManager().get_logger("HTMLDownloader")) {}

// Values and handles are copied separately because a keyword can hold either; a call's entry
// replaces the constructor's entry of the same name. An explicit block_private_addresses wins;
// otherwise it is the negation of allow_private_addresses, so allow true gives block false and
// neither set gives block true.
Kwargs HTMLDownloader::merged(const Kwargs& call) const {
    Kwargs out = kwargs_;
    for (const auto& name : call.names()) {
        if (const Value* v = call.find(name)) out.set(name, *v);
        else if (const auto* h = call.find_handle(name)) out.set_handle(name, *h);
    }
    // Private and loopback addresses are refused unless the caller allows them.
    if (!out.contains("block_private_addresses"))
        out.set("block_private_addresses", !out.get_or<bool>("allow_private_addresses", false));
    return out;
}

// Builds a new executor for each call and returns its pairs unchanged; overriding it replaces the
// crawl entirely.
HTMLDownloader::Pairs HTMLDownloader::scrape(const std::vector<std::string>& urls, const Kwargs& merged) {
    scraper::WebScraperExecutor executor(urls, merged);
    return executor.get_url_content_pairs();
}

// The Markdown, when asked for, is made from the same decoded text that goes into content.
Value HTMLDownloader::_convert_to_json(const std::string& url, const Item& html_content, bool include_markdown) const {
    // The charset comes from the answer, a byte-order mark or the page; bytes it cannot
    // decode become U+FFFD, so legacy-charset text is kept.
    std::string content = decode_page_bytes(html_content.data, html_content.content_type);
    Value record = html_json_record(url, content);
    if (include_markdown) record["markdown"] = markdown::convert_to_markdown(content);
    return record;
}

std::string HTMLDownloader::_save_web_content(const std::string& url, const Item& html_content,
                                              const std::string& output, bool include_markdown) const {
    return save_html_json(_convert_to_json(url, html_content, include_markdown), output, url);
}

std::vector<std::string> HTMLDownloader::download(const std::string& source, const std::string& output,
                                                  const Kwargs& kwargs) {
    // The address is checked before scrape is called, so an invalid source starts no crawl.
    if (!utils::is_valid_url(source))
        throw ItemScrapeFailedException("The provided source does not appear to be a valid URL.");
    Kwargs m = merged(kwargs);
    Pairs pairs = scrape({source}, m);
    if (pairs.empty()) throw ItemScrapeFailedException("Failed to download web content.");
    // Only the first pair is used, even when the spider reported more pages. An error item carries
    // its message in data, which goes into the exception text.
    const auto& [url, item] = pairs[URL_INDEX];
    if (item.is_error())
        throw ItemScrapeFailedException("Failed to download web content from " + url + " due to " + item.data);
    return {_save_web_content(url, item, output, m.get_or<bool>("include_markdown", false))};
}

std::vector<std::string> HTMLDownloader::download_from_multiple_urls(const std::vector<std::string>& urls,
                                                                     const std::string& output, const Kwargs& kwargs) {
    Kwargs m = merged(kwargs);
    bool markdown = m.get_or<bool>("include_markdown", false);
    std::vector<std::string> paths;
    // A path already returned is not added again, so two pages saved to the same path appear once
    // in the answer.
    std::set<std::string> seen;
    for (const auto& [url, item] : scrape(urls, m)) {
        if (item.is_error()) {
            logger_->warning("Failed to download web content from " + url + ": " + item.data);
            continue;
        }
        std::string path = _save_web_content(url, item, output, markdown);
        if (seen.insert(path).second) paths.push_back(path);
    }
    return paths;
}

// The spider is chosen in this order: the spider_type argument, then a non-null spider_type value
// or handle among the merged keywords, then default_spider. For example, download_sitemap with no
// argument and no keyword gets CrawlSitemapSpider.
std::vector<std::string> HTMLDownloader::crawl_with(const std::vector<std::string>& urls, const std::string& output,
                                                    const std::optional<std::string>& spider_type,
                                                    const Kwargs& kwargs, const char* default_spider) {
    Kwargs m = merged(kwargs);
    if (spider_type) m.set("spider_type", *spider_type);
    const Value* chosen = m.find("spider_type");
    if ((chosen == nullptr || chosen->is_null()) && !m.has_handle("spider_type")) m.set("spider_type", default_spider);
    return download_from_multiple_urls(urls, output, m);
}

std::vector<std::string> HTMLDownloader::download_crawl(const std::vector<std::string>& urls, const std::string& output,
                                                        const std::optional<std::string>& spider_type,
                                                        const Kwargs& kwargs) {
    return crawl_with(urls, output, spider_type, kwargs, "CrawlBaseSpider");
}

std::vector<std::string> HTMLDownloader::download_sitemap(const std::vector<std::string>& urls, const std::string& output,
                                                          const std::optional<std::string>& spider_type,
                                                          const Kwargs& kwargs) {
    return crawl_with(urls, output, spider_type, kwargs, "CrawlSitemapSpider");
}

std::string HTMLDownloader::download_sitemap_links(const std::vector<std::string>& urls, const std::string& output,
                                                   const std::optional<std::string>& spider_type) {
    // Only the constructor's keywords apply here, because this entry point takes no call keywords.
    Kwargs m = merged(Kwargs());
    if (spider_type) m.set("spider_type", *spider_type);
    const Value* chosen = m.find("spider_type");
    if ((chosen == nullptr || chosen->is_null()) && !m.has_handle("spider_type"))
        m.set("spider_type", "CrawlSitemapLinkSpider");
    std::string text;
    // Item contents are not read. Addresses are joined with a newline between them and none after
    // the last, so the text is empty when nothing was reported.
    for (const auto& [url, item] : scrape(urls, m)) {
        if (!text.empty()) text += "\n";
        text += url;
    }
    // A new name per call (two calls in one second must not replace each other's list).
    qavo::support::fs::create_folder(output);
    std::string stem = local_stamp("%Y_%m_%d_%H_%M_%S") + "_sitemap_links";
    std::string path = qavo::support::fs::join(output, stem + ".txt");
    // Tries _1, _2, ... until a free name is found; e.g. stem_1.txt when stem.txt already exists
    // from a call in the same second.
    for (int n = 1; qavo::support::fs::exists(path); ++n)
        path = qavo::support::fs::join(output, stem + "_" + std::to_string(n) + ".txt");
    qavo::support::fs::atomic_write(path, text);
    return path;
}

}  // namespace qavo_vodoziv::downloader::html
