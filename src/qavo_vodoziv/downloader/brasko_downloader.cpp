// The Brasko crawl-data downloader.
#include "qavo_vodoziv/downloader/brasko_downloader.hpp"

#include <algorithm>

#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/json/pyfmt.hpp"
#include "support/json/pyjson.hpp"
#include "support/regex/pyre.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::downloader {

namespace http = qavo::support::http;
namespace pyjson = qavo::support::pyjson;

// Copied into the query only when present and non-null, after start_date, end_date and domains.
const std::vector<std::string> BraskoDownloader::OPTIONAL_QUERY_PARAMS = {"queries", "schema", "page", "page_size",
                                                                         "after_timestamp"};

// Example: "My Site!!" is lower-cased to "my site!!" and each run of other characters becomes one
// "_", giving "my_site_".
std::string brasko_clean_source(const std::string& source) {
    static const auto pattern = qavo::support::pyre::compile("[^a-z0-9]+");
    std::string cleaned = pattern->sub("_", qavo::support::text::lower(source));
    // Only ASCII is left, so characters are bytes.
    if (cleaned.size() > BRASKO_SOURCE_NAME_LIMIT) cleaned.resize(BRASKO_SOURCE_NAME_LIMIT);
    return cleaned;
}

// The overall timeout is set to 0. A given timeout is used for both connect and read; without one,
// the library's separate defaults apply.
Value fetch_json(http::Session& session, http::Request request, const std::optional<double>& timeout) {
    request.timeout = 0;
    request.connect_timeout = timeout.value_or(http::kDefaultConnectTimeout);
    request.read_timeout = timeout.value_or(http::kDefaultReadTimeout);
    request.follow_redirects = true;
    http::Response response = session.send(request);
    // The status is checked before parsing, so an error body is never parsed as JSON.
    raise_for_status(response, request.url);
    return pyjson::loads(response.body);
}

// A failure of any type runs the downloader's clean-up on path and then rethrows the same
// exception.
void write_service_json(const RetryableDownloader& downloader, const std::string& path, const Value& value) {
    try {
        pyjson::DumpOptions options;
        options.indent = 2;
        pyjson::dump_file(path, value, options);
    } catch (...) {
        downloader._cleanup_file_on_error(path);
        throw;
    }
}

// Rethrowing the stored exception is how its type is tested. An HTTPError is decided by its status
// alone and never reaches the network-kind check.
bool http_should_retry(const RetryableDownloader& d, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HTTPError& e) {
        const auto& codes = RetryableDownloader::RETRYABLE_HTTP_STATUS_CODES;
        return std::find(codes.begin(), codes.end(), e.status_code()) != codes.end();
    } catch (...) {
    }
    // Any other error is retried when one of the kind names from error_kinds, such as
    // ConnectionError, is in the class's network list.
    const auto& wanted = d.network_retry_exceptions();
    for (const std::string& kind : d.error_kinds(error))
        if (std::find(wanted.begin(), wanted.end(), kind) != wanted.end()) return true;
    return false;
}

// One cookie-keeping session serves every request of this downloader, retries included.
BraskoDownloader::BraskoDownloader(std::string endpoint_url, RetrySettings retry_config,
                                   std::optional<std::string> api_key)
    : RetryableDownloader("qavo_vodoziv.downloader.brasko_downloader", retry_config,
                          {"ChunkedEncodingError", "ConnectionError", "ProtocolError"}),
      endpoint_url_(std::move(endpoint_url)), api_key_(std::move(api_key)),
      session_(std::make_shared<http::Session>([] {
          http::SessionOptions options;
          options.keep_cookies = true;
          return options;
      }())) {}

namespace {
// Absent and null both mean no value; a non-string raises TypeError.
std::optional<std::string> optional_text(const Kwargs& kwargs, const char* name) {
    const Value* v = kwargs.find(name);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw qavo::support::TypeError(std::string(name) + " must be a str or None");
    return v->get<std::string>();
}
std::string required_text(const Kwargs& kwargs, const char* name) {
    const Value& v = kwargs.at(name);
    if (!v.is_string()) throw qavo::support::TypeError(std::string(name) + " must be a str");
    return v.get<std::string>();
}
}  // namespace

// Delegates, so both constructors set up the same state. endpoint_url must be present and a
// string.
BraskoDownloader::BraskoDownloader(const Kwargs& kwargs)
    : BraskoDownloader(required_text(kwargs, "endpoint_url"), retry_settings_from_kwargs(kwargs),
                       optional_text(kwargs, "api_key")) {}

bool BraskoDownloader::_should_retry(const std::exception_ptr& error) const { return http_should_retry(*this, error); }

http::Headers BraskoDownloader::_build_request_headers() const {
    // An empty key counts as none, so no x-api-key header is sent.
    if (!api_key_ || api_key_->empty()) return {};
    return {{"x-api-key", *api_key_}};
}

// The query is built by hand in the map's iteration order, and each value is rendered by
// pyfmt::str and then URL-encoded. Example: {"end_date": "x", "page": 2} yields end_date=x&page=2.
Value BraskoDownloader::_fetch_data(const Value& query_params) {
    std::string query;
    for (const auto& [key, value] : query_params.items()) {
        if (value.is_null()) continue;  // the HTTP client leaves None parameters out
        if (!query.empty()) query += '&';
        query += http::url_encode(key);
        query += '=';
        query += http::url_encode(qavo::support::pyfmt::str(value));
    }
    http::Request request;
    request.method = "GET";
    request.url = endpoint_url_;
    // When the endpoint already contains '?', the query is joined with '&' so the existing
    // parameters are kept.
    if (!query.empty()) request.url += (endpoint_url_.find('?') == std::string::npos ? "?" : "&") + query;
    request.headers = _build_request_headers();
    return fetch_json(*session_, request, retry_config().timeout);
}

std::vector<std::string> BraskoDownloader::download(const std::string& source, const std::string& output,
                                                    const Kwargs& kwargs) {
    // Both dates must be present (at requires them), but a null date is kept here and then left
    // out by _fetch_data.
    const Value& start_date = kwargs.at("start_date");
    const Value& end_date = kwargs.at("end_date");
    Value query_params = Value::object();
    query_params["start_date"] = start_date;
    query_params["end_date"] = end_date;
    query_params["domains"] = source;
    for (const std::string& key : OPTIONAL_QUERY_PARAMS)
        if (const Value* v = kwargs.find(key); v && !v->is_null()) query_params[key] = *v;

    std::string rendered = qavo::support::pyfmt::str(query_params);
    logger()->info("Fetching data from Brasko API with query params: " + rendered);
    // Only the fetch is retried. The folder and file are written once, after the fetch succeeds.
    Value answer = _retry_executor([&] { return _fetch_data(query_params); });
    logger()->info("Successfully fetched data from Brasko API with query params: " + rendered);

    make_output_folder(output);
    // A fresh uuid4 per call keeps repeated downloads of one source from overwriting each other.
    std::string path = qavo::support::fs::join(
        output, "brasko_" + brasko_clean_source(source) + "_" + qavo::support::ids::uuid4() + ".json");
    write_service_json(*this, path, answer);
    logger()->info("Successfully downloaded data to " + path);
    return {path};
}

}  // namespace qavo_vodoziv::downloader
