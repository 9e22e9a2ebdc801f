// Requests to the stores that answer over HTTP (Chroma, Elasticsearch, OpenSearch, Neo4j): the
// sending, with transport failures as the stores' errors, and the reading of their answers.
#pragma once

#include <string>
#include <string_view>

#include "platform/qavo_datastore/errors.hpp"
#include "support/core/value.hpp"
#include "support/net/http.hpp"

namespace qavo::platform::qavo_datastore {

/// Sends one request; time-outs and transport failures become the store's error kinds.
inline support::http::Response send_store_request(support::http::Session& session,
                                                  const support::http::Request& request) {
    namespace http = support::http;
    try {
        return session.send(request);
    } catch (const http::ConnectTimeout& e) {
        throw StoreConnectionTimeout(e.what());
    } catch (const http::ReadTimeout& e) {
        throw StoreConnectionTimeout(e.what());
    } catch (const http::ConnectError& e) {
        throw StoreConnectionError(e.what());
    } catch (const http::TransferError& e) {
        throw StoreConnectionError(e.what());
    }
}

/// The answer's body as JSON, as text when it is not JSON, null when empty.
template <class Value>
Value parse_store_answer(const support::http::Response& response) {
    Value answer;
    if (!response.body.empty()) {
        try {
            answer = Value::parse(response.body);
        } catch (const std::exception&) {
            answer = response.body;
        }
    }
    return answer;
}

/// The server of a store as messages name it ("OpenSearch at http://host:9200"), with any
/// credentials in the address left out.
std::string server_name(const std::string& kind, const std::string& url);

/// The first bytes of an answer's body as Python shows a str, for messages.
std::string answer_start(std::string_view body);

/// The error for a success answer that cannot be read as the answer to `request` ("POST
/// /_bulk"): an empty body, one that is not JSON, or JSON that does not account for what was
/// asked (`problem` says which). It names the server, the request, the status and the start of
/// the body. A connection error, as for an answer broken off on its way: what the request did
/// is unknown, so nothing it asked for may be claimed, and a write by id may be sent again.
StoreConnectionError unreadable_answer(const std::string& server, const std::string& request,
                                       const support::http::Response& response, const std::string& problem);

/// The JSON of a success answer; `unreadable_answer` for an empty body or one that is not JSON.
support::Value read_success_answer(const std::string& server, const std::string& request,
                                   const support::http::Response& response);

/// Statuses of a store that is overloaded or briefly unreachable (worth another try).
inline bool is_unavailable_status(long status) {
    return status == 429 || status == 502 || status == 503 || status == 504;
}

}  // namespace qavo::platform::qavo_datastore
