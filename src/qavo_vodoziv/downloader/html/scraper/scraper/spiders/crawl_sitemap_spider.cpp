// The sitemap crawl spider.
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.hpp"

#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/robots.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.hpp"
#include "support/codec/codec.hpp"
#include "support/codec/codec_replace.hpp"
#include "support/net/url.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders {

// Crawls the pages that sitemaps list, starting from sitemap_urls. sitemap_requests builds every
// sitemap request, skipping addresses already read (compared in canonical form) and stopping at
// SITEMAP_MAX_DOCUMENTS. call sends sitemap responses to _parse_sitemap and all others to parse.
// _parse_sitemap stores the address and depth in reading_ and reading_depth_ for the later steps,
// then hands robots.txt to _parse_robots_txt and other bodies to _parse_sitemap_body. Indexes
// recurse one level deeper up to SITEMAP_MAX_DEPTH, and urlsets become page requests that parse
// reports and may follow.
CrawlSitemapSpider::CrawlSitemapSpider(Kwargs kwargs) : Spider(std::move(kwargs)) {
    sitemap_urls = string_list("sitemap_urls");
    init_allowed_domains(sitemap_urls);
    is_follow_page = kwargs_.get_or<bool>("is_follow_page", false);
    sitemap_alternate_links = kwargs_.get_or<bool>("sitemap_alternate_links", false);
}

Value CrawlSitemapSpider::custom_settings() const {
    Value s = browser_spider_settings();
    s["ROBOTSTXT_OBEY"] = true;
    return s;
}

Value CrawlSitemapSpider::page_meta() const { return browser_meta(); }

std::vector<Request> CrawlSitemapSpider::start() { return sitemap_requests(sitemap_urls); }

namespace {

constexpr const char* kSitemapDepth = "sitemap_depth";

}  // namespace

std::vector<Request> CrawlSitemapSpider::sitemap_requests(const std::vector<std::string>& urls, long long depth) {
    // A negative setting clamps to zero, which blocks every sitemap; the bound counts all sitemaps
    // of the crawl recorded in sitemaps_seen_.
    const auto bound = static_cast<size_t>(std::max<long long>(0, settings.get_int("SITEMAP_MAX_DOCUMENTS", 10000)));
    std::vector<std::string> fresh;
    for (const auto& address : urls) {
        // Addresses are inserted inside this loop, so a repeat within the same list is skipped
        // too.
        if (sitemaps_seen_.count(detail::canonicalize_url(address))) {
            logger().debug("Skipping the sitemap " + address + ": it was read already");
            continue;
        }
        if (sitemaps_seen_.size() >= bound) {
            // The warning is logged once per crawl; later addresses over the bound are skipped
            // silently.
            if (!sitemap_bound_reached_)
                logger().warning("Not reading the sitemap " + address + " or any further one: the crawl has read " +
                                 std::to_string(bound) + " sitemap documents (SITEMAP_MAX_DOCUMENTS)");
            sitemap_bound_reached_ = true;
            continue;
        }
        sitemaps_seen_.insert(detail::canonicalize_url(address));
        fresh.push_back(address);
    }
    Request like;
    like.callback = "_parse_sitemap";
    // The depth travels in the request meta so _parse_sitemap can recover it from the response.
    like.meta[kSitemapDepth] = depth;
    return requests_for(fresh, like);
}

std::vector<Request> CrawlSitemapSpider::call(const std::string& callback, const Response& response) {
    if (callback == "_parse_sitemap") return _parse_sitemap(response);
    return parse(response);
}

std::vector<Request> CrawlSitemapSpider::parse(const Response& response) {
    _handle_response(response);
    // Links are followed only after the page has been reported, and only with is_follow_page.
    if (is_follow_page) return _follow_links(response);
    return {};
}

void CrawlSitemapSpider::_handle_response(const Response& response) {
    try {
        std::string type = content_type_text(response);
        // Non-HTML pages are reported with an empty item instead of their body.
        Item item = type.find("text/html") != std::string::npos ? Item::bytes(response.body, type) : Item::bytes("");
        report(response.url, item);
    } catch (const std::exception& e) {
        logger().error(std::string("Failed to parse: ") + e.what());
        report(response.url, Item::error(e));
    }
}

std::vector<Request> CrawlSitemapSpider::_follow_links(const Response& response) {
    std::vector<Request> out;
    if (!response.is_html()) return out;
    for (const auto& href : detail::anchor_hrefs(response.body)) {
        qavo::support::url::SplitResult parts;
        try {
            parts = qavo::support::url::urlsplit(href);
        } catch (const std::exception&) {
            continue;
        }
        // Only absolute links with a scheme and host are followed; relative hrefs are dropped, not
        // resolved against the page.
        if (parts.scheme.empty() || parts.netloc.empty()) continue;
        Request r;
        r.url = detail::safe_url(qavo::support::text::strip(href));
        r.callback = "parse";
        r.meta = page_meta();
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<Request> CrawlSitemapSpider::_parse_sitemap(const Response& response) {
    // The final address is recorded as well, so a sitemap reached through a redirect is not
    // requested again under that address.
    sitemaps_seen_.insert(detail::canonicalize_url(response.url));  // where a redirect led
    reading_ = response.url;
    const Value& meta = response.request.meta;
    auto depth = meta.is_object() ? meta.find(kSitemapDepth) : meta.end();
    // Missing or non-integer depth, or meta that is no object, counts as depth 0, as for the start
    // sitemaps.
    reading_depth_ = meta.is_object() && depth != meta.end() && depth->is_number_integer() ? depth->get<long long>() : 0;
    if (qavo::support::text::ends_with(response.url, "/robots.txt")) return _parse_robots_txt(response);
    return _parse_sitemap_body(response);
}

std::vector<Request> CrawlSitemapSpider::_parse_robots_txt(const Response& response) {
    std::string text = qavo::support::decode_replace(response.body, qavo::support::lookup_codec("utf-8"));
    // Sitemaps named in robots.txt keep the depth of robots.txt itself, so they use up no index
    // depth.
    return sitemap_requests(detail::sitemap_urls_from_robots(text, response.url), reading_depth_);
}

std::optional<std::string> CrawlSitemapSpider::_get_sitemap_body(const Response& response) const {
    size_t max = static_cast<size_t>(settings.get_int("DOWNLOAD_MAXSIZE", 64LL * 1024 * 1024));
    // A DOWNLOAD_MAXSIZE of 0 puts no limit on the unpacked size.
    if (max == 0) max = static_cast<size_t>(-1);
    // An XML response is used as is, and a gzip body is unpacked whatever its address. Only after
    // those checks does the address suffix decide; anything else is ignored with a warning.
    if (response.is_xml()) return response.body;
    if (detail::is_gzip(response.body)) return detail::gunzip(response.body, max);
    if (qavo::support::text::ends_with(response.url, ".xml") || qavo::support::text::ends_with(response.url, ".xml.gz"))
        return response.body;
    return std::nullopt;
}

std::vector<Request> CrawlSitemapSpider::_parse_sitemap_body(const Response& response) {
    auto body = _get_sitemap_body(response);
    if (!body) {
        logger().warning("Ignoring invalid sitemap: <" + std::to_string(response.status) + " " + response.url + ">");
        return {};
    }
    detail::Sitemap s = detail::parse_sitemap(*body);
    if (s.type == "sitemapindex") return _parse_sitemap_index(s);
    if (s.type == "urlset") return _parse_urlset(s);
    // A parsed document of any other type gives no requests.
    return {};
}

std::vector<std::string> CrawlSitemapSpider::locations(const detail::Sitemap& it) const {
    std::vector<std::string> out = detail::iterloc(it, sitemap_alternate_links);
    for (auto& loc : out) loc = detail::safe_url(loc);
    return out;
}

std::vector<Request> CrawlSitemapSpider::_parse_sitemap_index(const detail::Sitemap& it) {
    // Indexes do not nest in practice: a chain of indexes that name further indexes ends at
    // SITEMAP_MAX_DEPTH instead of walking on to the document bound.
    const long long most = settings.get_int("SITEMAP_MAX_DEPTH", 2);
    std::vector<std::string> listed = locations(it);
    // With the default of 2, an index at depth 1 may list sitemaps at depth 2, but one read at
    // depth 2 would need 3 and is refused.
    if (reading_depth_ + 1 > most) {
        if (!listed.empty())
            logger().warning("Not reading the " + std::to_string(listed.size()) + " sitemap(s) that the index " + reading_ +
                             " lists: sitemap indexes nest deeper there than " + std::to_string(most) +
                             " (SITEMAP_MAX_DEPTH)");
        return {};
    }
    return sitemap_requests(listed, reading_depth_ + 1);
}

std::vector<Request> CrawlSitemapSpider::_parse_urlset(const detail::Sitemap& it) {
    Request like;
    like.callback = "parse";
    // Page requests carry page_meta, here the browser options, which subclasses can replace.
    like.meta = page_meta();
    return requests_for(locations(it), like);
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::spiders
