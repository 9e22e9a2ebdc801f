// Canonical addresses and link extraction over libxml2's HTML parser.
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "support/core/errors.hpp"
#include "support/libxml2/libxml2_owners.hpp"
#include "support/net/url.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {
namespace {

namespace url = qavo::support::url;

// Escapes every byte outside `safe` (and outside ASCII); keeps valid escapes, upper-casing them.
std::string quote(std::string_view s, std::string_view safe) {
    return url::percent_encode(s, url::quoted_bytes(safe), /*keep_escapes=*/true);
}

// '?' is not in the path set, since in a path it would start a query, so quote escapes it there.
constexpr std::string_view kPathSafe = "!$&'()*+,;=:@/";
constexpr std::string_view kQuerySafe = "!$&'()*+,;=:@/?";

std::string lower_host(const std::string& netloc) {
    // user info keeps its case; the host and port are lowered.
    auto at = netloc.rfind('@');
    std::string head = at == std::string::npos ? "" : netloc.substr(0, at + 1);
    std::string host = at == std::string::npos ? netloc : netloc.substr(at + 1);
    host = qavo::support::text::ascii_lower(host);
    return head + host;
}

// Ignored extensions of a default link extractor: archives, images, audio, video, office
// documents and other files that are no web pages.
const std::unordered_set<std::string>& ignored_extensions() {
    static const std::unordered_set<std::string> exts = {
        "7z", "7zip", "bz2", "rar", "tar", "tar.gz", "xz", "zip", "mng", "pct", "bmp", "gif", "jpg", "jpeg",
        "png", "pst", "psp", "tif", "tiff", "ai", "drw", "dxf", "eps", "ps", "svg", "cdr", "ico", "webp", "mp3",
        "wma", "ogg", "wav", "ra", "aac", "mid", "au", "aiff", "3gp", "asf", "asx", "avi", "mov", "mp4", "mpg",
        "qt", "rm", "swf", "wmv", "m4a", "m4v", "flv", "webm", "xls", "xlsx", "ppt", "pptx", "pps", "doc", "docx",
        "odt", "ods", "odg", "odp", "css", "pdf", "exe", "bin", "rss", "dmg", "iso", "apk", "jar", "sh", "rb",
        "js", "hta", "bat", "cpl", "msi", "msp", "py"};
    return exts;
}

bool has_ignored_extension(const std::string& address) {
    std::string path = url::urlsplit(address).path;
    auto slash = path.rfind('/');
    // The extension comes from the last path segment only; the query and fragment are not part of
    // the path.
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    auto dot = last.rfind('.');
    // No dot, or a leading dot as in ".htaccess", means there is no extension.
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = last.substr(dot + 1);
    // Extensions are compared in lower case: "/files/Report.PDF" gives "pdf", which is ignored.
    ext = qavo::support::text::ascii_lower(ext);
    return ignored_extensions().count(ext) != 0;
}

using qavo::support::libxml2::DocPtr;

DocPtr parse_html(std::string_view html, std::string_view encoding) {
    std::string enc(encoding);
    // An empty encoding passes null so libxml2 detects the encoding itself. The options recover
    // from broken markup, silence errors and warnings, and forbid network access.
    return DocPtr(htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, enc.empty() ? nullptr : enc.c_str(),
                                 HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                     HTML_PARSE_COMPACT));
}

std::string attr(xmlNode* node, const char* name) {
    return qavo::support::libxml2::take_text(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

bool has_attr(xmlNode* node, const char* name) {
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

template <class Fn>
void walk(xmlNode* node, Fn&& fn) {
    // Visits nodes depth-first in document order; only element nodes are visited and descended
    // into.
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            fn(node);
            walk(node->children, fn);
        }
    }
}

bool named(xmlNode* node, const char* name) {
    // The comparison is case-insensitive, so "A" and "a" both match.
    return xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// HTML's white space trimmed from both ends of an attribute value.
std::string strip_html_space(std::string s) {
    // These are the five HTML space characters; a value made only of them becomes empty.
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    size_t b = 0, e = s.size();
    while (b < e && is_ws(s[b])) ++b;
    while (e > b && is_ws(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::string safe_url(std::string_view address) {
    // Blanks, controls and every byte outside ASCII.
    static const url::EscapedBytes escaped = [] {
        url::EscapedBytes bytes;
        // Every byte up to space (0x20) and from DEL (0x7f) up is escaped, so a space becomes
        // "%20". Other printable ASCII is left as it is.
        for (size_t c = 0; c < 256; ++c) bytes[c] = c <= 0x20 || c >= 0x7f;
        return bytes;
    }();
    return url::percent_encode(address, escaped);
}

std::string canonicalize_url(std::string_view address) {
    url::SplitResult parts;
    try {
        parts = url::urlsplit(safe_url(address));
    } catch (const std::exception&) {
        // An address that urlsplit rejects is returned as given, not canonicalized.
        return std::string(address);
    }
    parts.netloc = lower_host(parts.netloc);
    parts.path = quote(parts.path, kPathSafe);
    if (parts.path.empty() && !parts.netloc.empty()) parts.path.push_back('/');
    if (!parts.query.empty()) {
        auto args = qavo::support::text::split(parts.query, "&");
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& a : args) {
            // Empty pieces from "&&" or a trailing '&' are dropped.
            if (a.empty()) continue;
            auto eq = a.find('=');
            // The key is cut at the first '='. Any later '=' stays in the value, whose safe set
            // adds '='.
            std::string k = quote(a.substr(0, eq), "!$'()*,;:@/?");
            // A key without '=' gets an empty value and is written back as "key=".
            std::string v = eq == std::string::npos ? "" : quote(a.substr(eq + 1), "!$'()*,;:@/?=");
            pairs.emplace_back(k, v);
        }
        // The sort is stable and uses only the key, so repeated keys keep their original order:
        // "b=2&a=1&b=1" becomes "a=1&b=2&b=1".
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        std::string q;
        for (const auto& [k, v] : pairs) {
            if (!q.empty()) q += '&';
            q += k + "=" + v;
        }
        // A query made only of empty pieces ends up empty.
        parts.query = q;
    }
    // The fragment is dropped, so two addresses that differ only in their fragment canonicalize to
    // the same string.
    parts.fragment.clear();
    return url::urlunsplit(parts);
}

std::vector<std::string> anchor_hrefs(std::string_view html, std::string_view encoding) {
    std::vector<std::string> out;
    DocPtr doc = parse_html(html, encoding);
    if (!doc) return out;
    walk(xmlDocGetRootElement(doc.get()), [&](xmlNode* n) {
        // Collects raw href values in document order: not trimmed, not resolved, with duplicates
        // and empty values kept.
        if (named(n, "a") && has_attr(n, "href")) out.push_back(attr(n, "href"));
    });
    return out;
}

namespace {

using qavo::support::libxml2::XPathContextPtr;

// A context whose errors are reported as exceptions by its caller, not printed.
XPathContextPtr quiet_context(xmlDoc* doc) {
    XPathContextPtr context(xmlXPathNewContext(doc));
    if (!context) throw std::bad_alloc();
    // A no-op handler stops libxml2 from printing the error; the failure still shows as a null
    // result.
    context->error = [](void*, auto) {};
    return context;
}

// The elements an XPath expression selects, in the order it answers them.
std::vector<xmlNode*> select(xmlDoc* doc, const std::string& expression) {
    XPathContextPtr context = quiet_context(doc);
    qavo::support::libxml2::XPathObjectPtr result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context.get()));
    // A failed evaluation becomes a ValueError that names the expression.
    if (!result) throw qavo::support::ValueError("Invalid XPath expression: " + expression);
    std::vector<xmlNode*> out;
    // A result that is not a node set, such as a number or string, selects nothing. Text and
    // attribute nodes are dropped too.
    if (result->type == XPATH_NODESET && result->nodesetval != nullptr)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            if (xmlNode* n = result->nodesetval->nodeTab[i]; n != nullptr && n->type == XML_ELEMENT_NODE)
                out.push_back(n);
    return out;
}

}  // namespace

void check_xpath(const std::string& expression) {
    // With no document, the expression is only compiled, which checks its syntax without selecting
    // anything.
    XPathContextPtr context = quiet_context(nullptr);
    qavo::support::libxml2::XPathCompPtr compiled(
        xmlXPathCtxtCompile(context.get(), reinterpret_cast<const xmlChar*>(expression.c_str())));
    if (!compiled) throw qavo::support::ValueError("Invalid XPath expression: " + expression);
}

std::vector<std::string> link_candidates(std::string_view html, const std::string& page_url,
                                         const std::vector<std::string>& restrict_xpaths, std::string_view encoding) {
    std::vector<std::string> out;
    DocPtr doc = parse_html(html, encoding);
    if (!doc) return out;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    std::string base = page_url;
    bool base_found = false;
    walk(root, [&](xmlNode* n) {
        // Only the first <base href> counts; the walk continues but ignores any later ones.
        if (!base_found && named(n, "base") && has_attr(n, "href")) {
            // The base is itself resolved against the page URL, so a relative base such as "/sub/"
            // works.
            base = url::urljoin(page_url, strip_html_space(attr(n, "href")));
            base_found = true;
        }
    });
    auto take = [&](xmlNode* n) {
        // Only <a> and <area> elements that have an href give links.
        if (!(named(n, "a") || named(n, "area")) || !has_attr(n, "href")) return;
        std::string href = strip_html_space(attr(n, "href"));
        std::string link;
        try {
            link = safe_url(url::urljoin(base, href));
            auto parts = url::urlsplit(link);
            // Other schemes, such as mailto: or javascript:, are skipped. So are links that
            // urljoin or urlsplit cannot parse.
            if (parts.scheme != "http" && parts.scheme != "https" && parts.scheme != "ftp" && parts.scheme != "file")
                return;
        } catch (const std::exception&) {
            return;
        }
        // Links to non-page files such as "/logo.png" are left out.
        if (has_ignored_extension(link)) return;
        out.push_back(std::move(link));
    };
    // Without restrictions, the whole document is scanned once.
    if (restrict_xpaths.empty()) {
        walk(root, take);
        return out;
    }
    for (const auto& expression : restrict_xpaths)
        for (xmlNode* region : select(doc.get(), expression)) {
            // The selected element itself is checked first, then its descendants. An element
            // inside two selected regions, or selected by two expressions, is taken once for each.
            take(region);
            walk(region->children, take);
        }
    return out;
}

std::vector<std::string> extract_links(std::string_view html, const std::string& page_url, bool canonicalize,
                                       std::string_view encoding) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    // Duplicates are removed after canonicalization, so links that differ only in query order or
    // fragment merge. The first occurrence keeps its place.
    for (auto& link : link_candidates(html, page_url, {}, encoding)) {
        if (canonicalize) link = canonicalize_url(link);
        if (seen.insert(link).second) out.push_back(std::move(link));
    }
    return out;
}

std::string url_host(std::string_view address) {
    std::string netloc;
    try {
        netloc = url::urlsplit(address).netloc;
    } catch (const std::exception&) {
        // An address that urlsplit rejects has no host, so an empty string is returned.
        return {};
    }
    auto at = netloc.rfind('@');
    // User info up to the last '@' is dropped.
    if (at != std::string::npos) netloc = netloc.substr(at + 1);
    std::string host;
    if (!netloc.empty() && netloc[0] == '[') {
        auto close = netloc.find(']');
        // A bracketed IPv6 host is returned without its brackets: "[::1]:8080" gives "::1". With
        // no ']', the rest of the netloc is kept.
        host = netloc.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        // Otherwise the port after the first ':' is cut off: "Ex.COM:443" gives "ex.com" after
        // lowering.
        host = netloc.substr(0, netloc.find(':'));
    }
    host = qavo::support::text::ascii_lower(host);
    return host;
}

bool host_in_domain(std::string_view host, std::string_view domain) {
    std::string d(domain);
    d = qavo::support::text::ascii_lower(d);
    // Only the domain is lowered, so the host must already be lower case, as url_host returns it.
    if (host == d) return true;
    // A subdomain must end in '.' plus the domain: "a.example.com" is in "example.com", but
    // "badexample.com" is not.
    return host.size() > d.size() && host.substr(host.size() - d.size()) == d && host[host.size() - d.size() - 1] == '.';
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
