// The Brasko scrape downloader.
#include "qavo_vodoziv/downloader/brasko_scrape_downloader.hpp"

#include "qavo_vodoziv/downloader/brasko_downloader.hpp"
#include "qavo_vodoziv/loader/loader_utils.hpp"
#include "qavo_vodoziv/model/element_metadata.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::downloader {

namespace http = qavo::support::http;

// Body keywords accepted only by the general endpoint. Giving any of them non-null with
// use_general_scraper false is rejected.
const std::vector<std::string> BraskoScrapeDownloader::GENERAL_SCRAPE_BODY_PARAMS = {"response_type", "schema",
                                                                                     "prompt", "cache"};

// Same retry kinds and session setup as the crawl downloader: cookies are kept, and one session
// serves every request and retry.
BraskoScrapeDownloader::BraskoScrapeDownloader(std::string scrape_endpoint_url, std::string general_scrape_endpoint_url,
                                               RetrySettings retry_config, std::optional<std::string> api_key)
    : RetryableDownloader("qavo_vodoziv.downloader.brasko_scrape_downloader", retry_config,
                          {"ChunkedEncodingError", "ConnectionError", "ProtocolError"}),
      scrape_endpoint_url_(std::move(scrape_endpoint_url)),
      general_scrape_endpoint_url_(std::move(general_scrape_endpoint_url)), api_key_(std::move(api_key)),
      session_(std::make_shared<http::Session>([] {
          http::SessionOptions options;
          options.keep_cookies = true;
          return options;
      }())) {}

namespace {
std::string text_arg(const Kwargs& kwargs, const char* name) {
    const Value& v = kwargs.at(name);
    if (!v.is_string()) throw qavo::support::TypeError(std::string(name) + " must be a str");
    return v.get<std::string>();
}
std::optional<std::string> optional_text_arg(const Kwargs& kwargs, const char* name) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw qavo::support::TypeError(std::string(name) + " must be a str or None");
    return v->get<std::string>();
}
}  // namespace

// Both endpoint URLs must be present and strings; api_key may be absent or null.
BraskoScrapeDownloader::BraskoScrapeDownloader(const Kwargs& kwargs)
    : BraskoScrapeDownloader(text_arg(kwargs, "scrape_endpoint_url"), text_arg(kwargs, "general_scrape_endpoint_url"),
                             retry_settings_from_kwargs(kwargs), optional_text_arg(kwargs, "api_key")) {}

bool BraskoScrapeDownloader::_should_retry(const std::exception_ptr& error) const {
    return http_should_retry(*this, error);
}

// Turns a list of field names into a schema map that types every field as "string". For example,
// ["title", "price"] becomes {"title": "string", "price": "string"}, and a repeated name stays one
// key. A non-string entry raises TypeError.
Value BraskoScrapeDownloader::_fields_to_schema(const Value& fields) {
    Value schema = Value::object();
    for (const auto& f : fields) {
        if (!f.is_string()) throw qavo::support::TypeError("schema field names must be str");
        schema[f.get<std::string>()] = "string";
    }
    return schema;
}

Value BraskoScrapeDownloader::_collect_general_scrape_params(const Kwargs& kwargs) const {
    Value params = Value::object();
    for (const std::string& name : GENERAL_SCRAPE_BODY_PARAMS) {
        const Value* v = kwargs.find(name);
        if (v == nullptr || v->is_null()) continue;
        // Only a schema given as a list is converted; a schema map or any other value is passed
        // through unchanged.
        params[name] = (name == "schema" && v->is_array()) ? _fields_to_schema(*v) : *v;
    }
    return params;
}

http::Headers BraskoScrapeDownloader::_build_request_headers() const {
    if (!api_key_ || api_key_->empty()) return {};
    return {{"x-api-key", *api_key_}};
}

// The body is the request map serialised as JSON, and the JSON content type header is added after
// any api key header.
Value BraskoScrapeDownloader::_fetch_data(const std::string& endpoint_url, const Value& request_body) {
    http::Request request;
    request.method = "POST";
    request.url = endpoint_url;
    request.headers = _build_request_headers();
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = qavo::support::pyjson::dumps(request_body);
    return fetch_json(*session_, request, retry_config().timeout);
}

std::vector<std::string> BraskoScrapeDownloader::download(const std::string& source, const std::string& output,
                                                          const Kwargs& kwargs) {
    // The flag must be an actual bool. Absent, null or an integer such as 1 raises ValueError.
    const Value* flag = kwargs.find("use_general_scraper");
    if (flag == nullptr || !flag->is_boolean())
        throw qavo::support::ValueError(
            "use_general_scraper is required and must be a bool (True for /general-scrape, False for /scrape).");
    bool use_general_scraper = flag->get<bool>();
    Value params = _collect_general_scrape_params(kwargs);
    // Rejected before any request is sent, so a misused call costs no network traffic.
    if (!use_general_scraper && !params.empty())
        throw qavo::support::ValueError(
            "General scrape parameters (response_type, schema, prompt, cache) cannot be used when "
            "use_general_scraper is False.");
    const std::string& endpoint_url = use_general_scraper ? general_scrape_endpoint_url_ : scrape_endpoint_url_;
    Value request_body = Value::object();
    request_body["url"] = source;
    // params only holds names from the fixed list, so the url entry is never overwritten.
    for (const auto& [k, v] : params.items()) request_body[k] = v;

    logger()->info("Scraping URL from Brasko API " + endpoint_url +
                   " with request body: " + qavo::support::pyfmt::str(request_body));
    // Only the fetch is retried, and every attempt sends the same endpoint and body.
    Value answer = _retry_executor([&] { return _fetch_data(endpoint_url, request_body); });
    logger()->info("Successfully scraped URL from Brasko API: " + source);

    Value content = Value::object();
    // The saved file pairs the service answer with element metadata for the source as HTML. The
    // metadata is stored as a JSON string, because dump serialises it, rather than as a nested
    // object.
    content["element_metadata"] = loader::create_base_element_metadata(source, model::HTML).dump();
    content[BRASKO_SCRAPE_RESULT_KEY] = std::move(answer);
    make_output_folder(output);
    // A fresh uuid4 per call keeps repeated scrapes from overwriting each other's files.
    std::string output_file =
        qavo::support::fs::join(output, "brasko_scrape_" + qavo::support::ids::uuid4() + ".json");
    write_service_json(*this, output_file, content);
    logger()->info("Successfully downloaded data to " + output_file);
    return {output_file};
}

}  // namespace qavo_vodoziv::downloader
