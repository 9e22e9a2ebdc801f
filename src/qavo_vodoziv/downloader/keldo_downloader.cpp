// The Keldo web-page downloader.
#include "qavo_vodoziv/downloader/keldo_downloader.hpp"

#include <algorithm>

#include "qavo_vodoziv/downloader/brasko_downloader.hpp"
#include "support/core/errors.hpp"
#include "support/ids/ids.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::downloader {

// Rethrows the error to test its type. Any other type leaves every field unset, so the downloader
// does not retry it. A status error without a code also leaves status empty.
KeldoService::ErrorInfo KeldoService::classify(const std::exception_ptr& error) const {
    ErrorInfo info;
    try {
        std::rethrow_exception(error);
    } catch (const KeldoHTTPStatusError& e) {
        info.status = e.status_code();
    } catch (const KeldoConnectError&) {
        info.connect_error = true;
    } catch (const KeldoTimeoutException&) {
        info.timeout = true;
    } catch (...) {
    }
    return info;
}

// The retry base gets the kinds "TimeoutException" and "ConnectError". A null client is refused
// here, so the service_ calls below need no check.
KeldoDownloader::KeldoDownloader(std::string base_url, std::string token, std::shared_ptr<KeldoService> service,
                                 RetrySettings retry_config)
    : RetryableDownloader("qavo_vodoziv.downloader.keldo_downloader", retry_config, {"TimeoutException", "ConnectError"}),
      base_url_(std::move(base_url)), token_(std::move(token)), service_(std::move(service)) {
    if (!service_) throw qavo::support::ValueError("KeldoDownloader needs a Keldo client");
}

bool KeldoDownloader::_should_retry(const std::exception_ptr& error) const {
    KeldoService::ErrorInfo info = service_->classify(error);
    // A status code decides alone: 503 is retried and 404 is not. Only errors without a code fall
    // back to the connect and timeout flags.
    if (info.status) {
        const auto& codes = RETRYABLE_HTTP_STATUS_CODES;
        return std::find(codes.begin(), codes.end(), *info.status) != codes.end();
    }
    return info.connect_error || info.timeout;
}

// For example, ["title", "price"] gives
// {"type":"object","properties":{"title":{"type":"string"},"price":{"type":"string"}},"required":["title","price"]}.
// A repeated name appears once under properties but twice under required. Any non-string entry
// raises TypeError.
Value KeldoDownloader::_fields_to_json_schema(const Value& fields) {
    Value properties = Value::object();
    Value required = Value::array();
    for (const auto& f : fields) {
        if (!f.is_string()) throw qavo::support::TypeError("schema field names must be str");
        properties[f.get<std::string>()] = Value{{"type", "string"}};
        required.push_back(f);
    }
    Value schema = Value::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    return schema;
}

Value KeldoDownloader::_fetch_data(const KeldoRequest& request) {
    // The retry config's timeout is passed along as it is, which may be empty.
    return service_->fetch(base_url_, token_, request, retry_config().timeout);
}

std::vector<std::string> KeldoDownloader::download(const std::string& source, const std::string& output,
                                                   const Kwargs& kwargs) {
    // return_html defaults to false and schema to null. Only a list schema is turned into a JSON
    // schema; any other value goes to the client unchanged.
    Value return_html = false;
    if (const Value* v = kwargs.find("return_html")) return_html = *v;
    Value schema = nullptr;
    if (const Value* v = kwargs.find("schema")) schema = *v;
    if (schema.is_array()) schema = _fields_to_json_schema(schema);
    // The request is built once, outside the retried call, so every attempt sends the same object.
    std::shared_ptr<KeldoRequest> request = service_->make_request(source, return_html, schema);
    logger()->infof("Fetching web page from Keldo: %s", {source});
    Value answer = _retry_executor([&] { return _fetch_data(*request); });
    logger()->infof("Successfully fetched web page: %s", {source});
    // The folder is made only after a successful fetch, so a failed download creates nothing on
    // disk.
    make_output_folder(output);
    // A fresh uuid4 in the name keeps repeated downloads into one folder from overwriting each
    // other.
    std::string path = qavo::support::fs::join(output, "keldo_" + qavo::support::ids::uuid4() + ".json");
    write_service_json(*this, path, answer);
    logger()->infof("Successfully downloaded data to %s", {path});
    return {path};
}

}  // namespace qavo_vodoziv::downloader
