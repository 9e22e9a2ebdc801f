// Settings, responses and the spider base.
#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"

#include <algorithm>

#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/links.hpp"
#include "support/codec/codec.hpp"
#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper {

namespace support = qavo::support;

Item Item::error(const std::exception& e) {
    // Errors of the support library keep their kind name and message. Any other std::exception is
    // reported with type "Exception" and its what() text.
    if (const auto* le = dynamic_cast<const support::Error*>(&e)) return error(le->kind_name(), le->message());
    return error("Exception", e.what());
}

std::optional<std::string> Response::header(std::string_view name) const {
    // The name is matched exactly, so callers pass it in lower case. When a header repeats, the
    // first one wins.
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

namespace {

// Parameters and all whitespace are removed and the result is lowered. For example "Text/HTML ;
// charset=UTF-8" gives "text/html". An absent header gives "".
std::string mime_of(const std::optional<std::string>& content_type) {
    if (!content_type) return {};
    std::string m = content_type->substr(0, content_type->find(';'));
    m.erase(std::remove_if(m.begin(), m.end(), [](unsigned char c) { return std::isspace(c); }), m.end());
    m = qavo::support::text::ascii_lower(m);
    return m;
}

}  // namespace

bool Response::is_html() const {
    auto ct = header("content-type");
    std::string mime = mime_of(ct);
    if (mime == "text/html" || mime == "application/xhtml+xml" || mime == "application/vnd.wap.xhtml+xml") return true;
    // A declared type other than octet-stream or text/plain rules out HTML. For those two, or for
    // no type, the first 5000 bytes are lowered and searched, so a text/plain body starting
    // "<!DOCTYPE HTML>" counts as HTML.
    if (!mime.empty() && mime != "application/octet-stream" && mime != "text/plain") return false;
    std::string head = body.substr(0, 5000);
    head = qavo::support::text::ascii_lower(head);
    return head.find("<html") != std::string::npos || head.find("<!doctype html") != std::string::npos;
}

bool Response::is_xml() const {
    // Unlike is_html there is no sniffing: a missing or unlisted type answers false.
    std::string mime = mime_of(header("content-type"));
    return mime == "text/xml" || mime == "application/xml" || mime == "application/rss+xml" ||
           mime == "application/atom+xml" || mime == "application/rdf+xml";
}

Settings::Settings() {
    // The engine's own defaults, below every spider's settings.
    values_ = Value::object({{"CONCURRENT_REQUESTS", 16},
                             {"CONCURRENT_REQUESTS_PER_DOMAIN", 8},
                             {"DOWNLOAD_DELAY", 0},
                             {"DOWNLOAD_TIMEOUT", 180},
                             {"DNS_TIMEOUT", 60},
                             {"RETRY_ENABLED", true},
                             {"RETRY_TIMES", 2},
                             {"REDIRECT_MAX_TIMES", 20},
                             {"ROBOTSTXT_OBEY", false},
                             {"DOWNLOAD_MAXSIZE", 64LL * 1024 * 1024},
                             {"DEPTH_LIMIT", 0},
                             {"CLOSESPIDER_PAGECOUNT", 0},
                             {"CLOSESPIDER_TIMEOUT", 0},
                             {"USER_AGENT", "qavo_vodoziv-crawler/1.0"},
                             {"BLOCK_PRIVATE_ADDRESSES", false},
                             {"SITEMAP_MAX_DOCUMENTS", 10000},
                             {"SITEMAP_MAX_DEPTH", 2},
                             {"LOG_LEVEL", "DEBUG"}});
}

// The priority argument is ignored, so every write replaces the stored value and the last write
// wins.
void Settings::set(const std::string& key, Value value, std::string_view) { values_[key] = std::move(value); }

const Value* Settings::find(const std::string& key) const {
    auto it = values_.find(key);
    // A key explicitly set to null counts as unset, so every getter falls back for it.
    return it == values_.end() || it->is_null() ? nullptr : &*it;
}

bool Settings::get_bool(const std::string& key, bool fallback) const {
    const Value* v = find(key);
    if (v == nullptr) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    // Numbers are true when nonzero. A string is true only for "1", "True" or "true"; any other
    // string gives false, not the fallback. Other value types give the fallback.
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        std::string s = v->get<std::string>();
        return s == "1" || s == "True" || s == "true";
    }
    return fallback;
}

double Settings::get_double(const std::string& key, double fallback) const {
    const Value* v = find(key);
    if (v == nullptr) return fallback;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        try {
            // stod parses a leading number, so "2.5s" gives 2.5, while a string with no leading
            // number gives the fallback.
            return std::stod(v->get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

long long Settings::get_int(const std::string& key, long long fallback) const {
    // The double is truncated toward zero, e.g. a setting of "2.9" gives 2 and -1.5 gives -1.
    return static_cast<long long>(get_double(key, static_cast<double>(fallback)));
}

std::string Settings::get_string(const std::string& key, const std::string& fallback) const {
    const Value* v = find(key);
    if (v == nullptr) return fallback;
    // A value that is not a string comes back as its dump() text rather than the fallback.
    return v->is_string() ? v->get<std::string>() : v->dump();
}

bool Settings::handler_is(std::string_view prefix) const {
    const Value* h = find("DOWNLOAD_HANDLERS");
    if (h == nullptr || !h->is_object()) return false;
    // Only the "http" and "https" entries are checked; rfind(prefix, 0) == 0 is a starts-with
    // test.
    for (const char* scheme : {"http", "https"}) {
        auto it = h->find(scheme);
        if (it != h->end() && it->is_string() && it->get<std::string>().rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string content_type_text(const Response& response) {
    // An absent header decodes the empty string and so gives "".
    std::string raw = response.header("content-type").value_or("");
    // Strict UTF-8, raising Python's UnicodeDecodeError text for bad bytes.
    return support::decode_stream(raw, support::lookup_codec("utf-8"));
}

std::vector<Request> requests_for(const std::vector<std::string>& urls, const Request& like) {
    std::vector<Request> out;
    out.reserve(urls.size());
    for (const auto& u : urls) {
        // Each copy keeps the method, headers, body, meta, callbacks and depth of `like`; only the
        // address differs, and the order follows `urls`.
        out.push_back(like);
        out.back().url = u;
    }
    return out;
}

Spider::Spider(Kwargs kwargs) : kwargs_(std::move(kwargs)) {}

const qavo::platform::qavo_core::Logger& Spider::logger() const {
    // name() is virtual, so the logger is looked up on first use and cached in the mutable member
    // instead of in the constructor.
    if (!logger_) logger_ = qavo::platform::qavo_core::LoggerManager().get_logger(name());
    return *logger_;
}

void Spider::from_crawler() {
    Value own = custom_settings();
    for (auto& [k, v] : own.items()) settings.set(k, v);
    if (kwargs_.contains("custom_settings")) {
        const Value* cs = kwargs_.find("custom_settings");
        // A "custom_settings" keyword that is present but not a mapping, a null or a list
        // included, raises TypeError; entries already taken from the class settings stay set.
        if (cs == nullptr || !cs->is_object())
            throw support::TypeError("custom_settings must be a mapping of setting names to values");
        for (auto& [k, v] : cs->items()) settings.set(k, v);
    }
    // A keyword switch of the private-address guard (the page downloaders turn it on).
    if (const Value* block = kwargs_.find_typed("block_private_addresses", {"bool"}); block != nullptr && !block->is_null())
        settings.set("BLOCK_PRIVATE_ADDRESSES", *block);
}

// The base does nothing, so a failed request naming an errback is dropped unless a spider
// overrides this.
void Spider::call_errback(const std::string&, const Request&, const std::string&) {}

void Spider::report(const std::string& url, const Item& item) const {
    if (!callback) throw support::TypeError("'NoneType' object is not callable");
    callback(url, item);
}

std::vector<std::string> Spider::string_list(const std::string& key) const {
    std::vector<std::string> out;
    const Value* v = kwargs_.find(key);
    // An absent or null keyword gives an empty list and a single string gives one element. Any
    // non-string element raises TypeError, and elements read before it are lost.
    if (v == nullptr || v->is_null()) return out;
    if (v->is_string()) {
        out.push_back(v->get<std::string>());
        return out;
    }
    if (!v->is_array()) throw support::TypeError("'" + key + "' must be a list of strings");
    for (const auto& e : *v) {
        if (!e.is_string()) throw support::TypeError("'" + key + "' must be a list of strings");
        out.push_back(e.get<std::string>());
    }
    return out;
}

void Spider::init_allowed_domains(const std::vector<std::string>& start) {
    // A non-null keyword replaces the list outright, even when it is empty. Otherwise the hosts of
    // the start addresses are appended in first-seen order, so two start addresses on one host add
    // it once, and an address with no host adds nothing.
    if (kwargs_.has_value("allowed_domains") && !kwargs_.at("allowed_domains").is_null()) {
        allowed_domains = string_list("allowed_domains");
        return;
    }
    for (const auto& u : start) {
        std::string host = detail::url_host(u);
        if (!host.empty() && std::find(allowed_domains.begin(), allowed_domains.end(), host) == allowed_domains.end())
            allowed_domains.push_back(host);
    }
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper
