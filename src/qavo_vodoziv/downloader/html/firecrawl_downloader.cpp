// The Firecrawl page downloader and its client of the service's scrape call.

#include "qavo_vodoziv/downloader/html/firecrawl_downloader.hpp"

#include "qavo_vodoziv/downloader/html/html_json.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"

namespace qavo_vodoziv::downloader::html {
namespace http = qavo::support::http;

namespace {

// Sends one page address to the Firecrawl scrape call and saves the answer as an HTML JSON record.
// download fills in default formats and passes the keyword options to Firecrawl::scrape. scrape
// posts them, sending snake_case names such as only_main_content as onlyMainContent, and returns
// the answer's data object. _clean_firecrawl_response then drops null fields, element metadata is
// added, _set_content_from_formats moves the HTML into "content", and save_html_json writes the
// file. Each Firecrawl object creates one HTTP session in its constructor, and every scrape call
// reuses it.
std::string camel_case(const std::string& name) {
    std::string out;
    bool up = false;
    for (char c : name) {
        if (c == '_' && !out.empty()) {
            up = true;
            continue;
        }
        out.push_back(up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        up = false;
    }
    return out;
}

// Matches both forms a formats entry can take: the plain string, or an object whose "type" is that
// string. Anything that is not an array matches nothing, so a missing formats value counts as no
// HTML asked for.
bool has_entry(const Value& formats, const std::string& name) {
    if (!formats.is_array()) return false;
    for (const auto& f : formats) {
        if (f == name) return true;
        if (f.is_object() && f.value("type", "") == name) return true;  // {"type": "html", ...}
    }
    return false;
}

}  // namespace

Firecrawl::Firecrawl(std::string api_key, std::string api_url)
    : api_key_(std::move(api_key)), api_url_(std::move(api_url)) {
    while (!api_url_.empty() && api_url_.back() == '/') api_url_.pop_back();
    http::SessionOptions options;
    options.timeout = 0;
    session_ = std::make_shared<http::Session>(options);
}

Value Firecrawl::scrape(const std::string& url, const Value& options) const {
    Value body = Value::object();
    body["url"] = url;
    if (options.is_object())
        for (auto& [k, v] : options.items()) body[camel_case(k)] = v;
    http::Request request;
    request.method = "POST";
    request.url = api_url_ + "/v2/scrape";
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key_}};
    request.body = body.dump();
    request.read_timeout = http::kDefaultReadTimeout;
    http::Response response = session_->send(request);
    Value answer;
    // An unreadable body leaves the answer null, so the errors below carry only their own text and
    // no service detail.
    try {
        answer = Value::parse(response.body);
    } catch (const std::exception&) {
        answer = Value();
    }
    // Appends the service's "error" string when the answer has one, giving e.g. "Firecrawl could
    // not scrape <url>: <error>".
    auto service_error = [&](const std::string& what) {
        std::string text = what;
        if (answer.is_object() && answer.contains("error") && answer["error"].is_string())
            text += ": " + answer["error"].get<std::string>();
        return FirecrawlError(text);
    };
    // Checked in this order: HTTP status, then "success" equal to true, then a data object. A 200
    // answer whose success is missing or false still fails.
    if (!response.ok())
        throw service_error("Firecrawl answered status " + std::to_string(response.status) + " for " + url);
    if (!answer.is_object() || answer.value("success", false) != true)
        throw service_error("Firecrawl could not scrape " + url);
    if (!answer.contains("data") || !answer["data"].is_object())
        throw FirecrawlError("Firecrawl answered no data for " + url);
    return answer["data"];
}

HTMLFirecrawlDownloader::HTMLFirecrawlDownloader(const std::string& api_key, const std::optional<std::string>& api_url)
    : firecrawl_instance_(api_url && !api_url->empty() ? std::make_shared<Firecrawl>(api_key, *api_url)
                                                        : std::make_shared<Firecrawl>(api_key)),
      logger_(qavo::platform::qavo_core::LoggerManager().get_logger("HTMLFirecrawlDownloader")) {}

Value HTMLFirecrawlDownloader::_clean_firecrawl_response(const Value& response) const {
    Value result = Value::object();
    if (!response.is_object()) return result;
    for (auto& [k, v] : response.items())
        if (!v.is_null()) result[k] = v;
    return result;
}

// Only one key is moved, and "html" is tried first, so when both are asked for and present the raw
// HTML stays under "rawHtml".
Value HTMLFirecrawlDownloader::_set_content_from_formats(const Value& result, const Value& formats) const {
    Value copy = result;
    for (const char* key : {"html", "rawHtml"}) {
        if (has_entry(formats, key) && copy.contains(key)) {
            Value content = copy[key];
            copy.erase(key);
            copy["content"] = std::move(content);
            break;
        }
    }
    return copy;
}

std::vector<std::string> HTMLFirecrawlDownloader::download(const std::string& source, const std::string& output,
                                                           const Kwargs& kwargs) {
    Value options = kwargs.values();
    // Only a missing key is filled in. An explicit empty formats list is kept, and then no HTML is
    // required below.
    if (!options.contains("formats")) options["formats"] = Value::array({"html"});
    Value cleaned = _clean_firecrawl_response(firecrawl_instance_->scrape(source, options));
    // Set after cleaning, so it replaces any element_metadata the service answered.
    cleaned["element_metadata"] =
        model::ElementMetadata(source, model::HTML, loader::current_local_datetime()).dump();
    Value record = _set_content_from_formats(cleaned, options["formats"]);
    // When only other formats (say markdown) were asked for, a record without "content" is still
    // saved.
    bool html_asked = has_entry(options["formats"], "html") || has_entry(options["formats"], "rawHtml");
    if (html_asked && !record.contains("content"))
        throw FirecrawlError("Firecrawl answered no HTML for " + source);
    return {save_html_json(record, output, source)};
}

}  // namespace qavo_vodoziv::downloader::html
