// The client of the unoserver conversion service (see unoserver_client.hpp).
#include "qavo_vodoziv/converter/unoserver_client.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "qavo_vodoziv/converter/detail/xmlrpc.hpp"
#include "support/core/errors.hpp"
#include "support/net/http.hpp"
#include "support/system/fs.hpp"

namespace qavo_vodoziv::converter {

namespace http = qavo::support::http;
using qavo::support::RuntimeError;
using qavo::support::ValueError;

UnoClient::UnoClient(std::string server, std::string port, const std::string& host_location, double timeout)
    : server_(std::move(server)), port_(std::move(port)), timeout_(timeout) {
    // Under auto, any other server name, including another spelling of this host, counts as
    // remote.
    if (host_location == "auto") {
        remote_ = !(server_ == "127.0.0.1" || server_ == "localhost");
    } else if (host_location == "remote") {
        remote_ = true;
    } else if (host_location == "local") {
        remote_ = false;
    } else {
        throw ValueError("host_location can be 'auto', 'remote', or 'local'");
    }
    const bool ipv6 = server_.find(':') != std::string::npos && server_.front() != '[';
    url_ = "http://" + (ipv6 ? "[" + server_ + "]" : server_) + ":" + port_ + "/RPC2";
    http::SessionOptions options;
    // The connect time-out never exceeds the whole call's time-out.
    options.connect_timeout = std::min(timeout_, http::kDefaultConnectTimeout);
    options.timeout = timeout_;
    session_ = std::make_unique<http::Session>(options);
}

UnoClient::~UnoClient() = default;

// Posts one XML-RPC call; a non-200 status and a fault answer each become a RuntimeError naming
// the method, otherwise the answer's single value is returned.
Value UnoClient::call(const std::string& method, const std::vector<Value>& params) const {
    http::Request request;
    request.method = "POST";
    request.url = url_;
    // Every call reuses the one session built in the constructor, with the same time-out for the
    // whole request and for reads.
    request.headers = {{"Content-Type", "text/xml"}};
    request.body = detail::method_call(method, params);
    request.timeout = timeout_;
    request.read_timeout = timeout_;
    http::Response response = session_->send(request);
    if (response.status != 200)
        throw RuntimeError("The unoserver service at " + server_ + ":" + port_ + " answered " + method +
                           " with HTTP status " + std::to_string(response.status));
    detail::Answer answer = detail::parse_answer(response.body);
    if (answer.is_fault)
        throw RuntimeError("The unoserver service refused " + method + " (fault " + std::to_string(answer.fault.code) +
                           "): " + answer.fault.text);
    return std::move(answer.value);
}

Value UnoClient::info() const { return call("info", {}); }

void UnoClient::convert(const std::string& inpath, const std::string& outpath, const std::string& convert_to,
                        const std::optional<std::string>& infiltername) const {
    // The input is read or checked before the first call to the service. Exactly one of in_path
    // and in_data is filled; the other is sent as null.
    Value in_path, in_data;
    if (remote_) {
        const std::string bytes = qavo::support::fs::read_file(inpath);
        in_data = Value::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } else {
        qavo::support::fs::check_path(inpath);
        // Made absolute so the path does not depend on the service's working directory.
        in_path = std::filesystem::absolute(inpath).string();
    }

    // The service is asked for its description on every conversion. The API is compared as a
    // Value, so only the string 3 passes; a number 3 or a missing key fails.
    const Value about = info();
    const Value api = about.is_object() ? about.value("api", Value()) : Value();
    if (api != Value(kApiVersion))
        throw RuntimeError("API version mismatch: this client speaks unoserver API " + std::string(kApiVersion) +
                           " while the service at " + server_ + ":" + port_ + " speaks " +
                           (api.is_string() ? api.get<std::string>() : std::string("none")));
    if (infiltername) {
        // about is an object here, because a non-object answer already failed the API check above.
        const Value filters = about.value("import_filters", Value::object());
        if (!filters.is_object() || !filters.contains(*infiltername))
            throw RuntimeError("Unknown import filter: " + *infiltername);
    }

    // The result always comes back as bytes and is written here: the service never writes into
    // the caller's folder, so a conversion abandoned at the time-out cannot leave a file there later.
    const Value result = call("convert", {in_path, in_data, nullptr, convert_to, nullptr, Value::array(), true,
                                          infiltername ? Value(*infiltername) : Value(), nullptr});
    if (!result.is_binary()) return;  // no result: the caller finds no file
    const auto& bytes = result.get_binary();
    // Truncates any existing file at outpath before writing.
    std::ofstream out(outpath, std::ios::binary | std::ios::trunc);
    if (!out) qavo::support::fs::raise_os_error(errno, outpath);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Closing flushes, so a failed write may show only here; EIO is reported when the failure left
    // errno at zero.
    if (!out) qavo::support::fs::raise_os_error(errno ? errno : EIO, outpath);
}

}  // namespace qavo_vodoziv::converter
