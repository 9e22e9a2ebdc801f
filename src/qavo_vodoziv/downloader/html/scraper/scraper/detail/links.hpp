// Addresses in canonical form and the links of HTML pages, read with libxml2's HTML parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

/// The canonical form of an address, as the duplicate filter compares them: scheme and host
/// in lower case, an empty path as "/", percent-escapes in upper case and unsafe characters
/// escaped, query arguments sorted, the fragment dropped.
std::string canonicalize_url(std::string_view url);

/// An address made safe to request: non-ASCII and blank characters percent-escaped (UTF-8).
std::string safe_url(std::string_view url);

/// The `href` values of every `a` element, in document order, as written.
std::vector<std::string> anchor_hrefs(std::string_view html, std::string_view encoding = {});

/// The links a default link extractor finds: `href` of `a` and `area` elements, resolved
/// against the page address (and its `base` element), kept when their scheme is http, https,
/// ftp or file and their path does not end in an ignored file extension (documents, media,
/// archives, ...), each once in document order; canonical when `canonicalize`.
std::vector<std::string> extract_links(std::string_view html, const std::string& page_url, bool canonicalize,
                                       std::string_view encoding = {});

/// The same links before canonical form and de-duplication, each as often as the page has it;
/// with `restrict_xpaths`, only those inside the elements the expressions select (ValueError
/// for an expression that does not compile).
std::vector<std::string> link_candidates(std::string_view html, const std::string& page_url,
                                         const std::vector<std::string>& restrict_xpaths = {},
                                         std::string_view encoding = {});

/// ValueError unless `expression` is a valid XPath expression.
void check_xpath(const std::string& expression);

/// The host of an address in lower case, without port or brackets ("" when it has none).
std::string url_host(std::string_view url);

/// True when `host` is `domain` or one of its subdomains.
bool host_in_domain(std::string_view host, std::string_view domain);

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
