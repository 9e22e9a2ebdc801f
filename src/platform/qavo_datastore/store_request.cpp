// The reading of the answers of the stores that answer over HTTP (see store_request.hpp).
#include "platform/qavo_datastore/store_request.hpp"

#include "support/json/pyfmt.hpp"
#include "support/json/value_read.hpp"
#include "support/text/text.hpp"

namespace qavo::platform::qavo_datastore {

std::string server_name(const std::string& kind, const std::string& url) {
    std::string address = url;
    const size_t scheme = address.find("://");
    const size_t host = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t path = address.find_first_of("/?#", host);
    // The search stops at the path, so an '@' in the path, query or fragment is never taken for
    // credentials. Taking the last '@' removes a user part that itself holds '@'.
    const size_t at = address.rfind('@', path == std::string::npos ? std::string::npos : path);
    if (at != std::string::npos && at >= host) address.erase(host, at + 1 - host);
    return kind + " at " + address;
}

// Bodies of up to 200 bytes are shown whole. Longer ones are cut by floor_char_boundary at 200, so
// no character is split, and "..." is added outside the quoted form.
std::string answer_start(std::string_view body) {
    constexpr size_t kShown = 200;
    if (body.size() <= kShown) return support::pyfmt::repr_str(body);
    return support::pyfmt::repr_str(body.substr(0, support::text::floor_char_boundary(body, kShown))) + "...";
}

StoreConnectionError unreadable_answer(const std::string& server, const std::string& request,
                                       const support::http::Response& response, const std::string& problem) {
    std::string text = server + " answered " + request + " with status " + std::to_string(response.status) + " and " +
                       problem;
    // An empty body adds nothing here, since the caller's problem text already says so.
    if (!response.body.empty()) text += "; the body begins " + answer_start(response.body);
    return StoreConnectionError(text);
}

support::Value read_success_answer(const std::string& server, const std::string& request,
                                   const support::http::Response& response) {
    // Checked first so that an empty body is reported as empty and not as text that is not JSON.
    if (response.body.empty()) throw unreadable_answer(server, request, response, "an empty body");
    try {
        return support::read_value(response.body);
    } catch (const support::Value::exception&) {
        throw unreadable_answer(server, request, response, "a body that is not JSON");
    }
}

}  // namespace qavo::platform::qavo_datastore
