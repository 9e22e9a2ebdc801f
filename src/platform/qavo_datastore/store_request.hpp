// Requests to the stores that answer over HTTP (Chroma, Elasticsearch, OpenSearch, Neo4j): the
// sending, with transport failures as the stores' errors, and the reading of their answers.
#pragma once

#include "platform/qavo_datastore/errors.hpp"
#include "support/http.hpp"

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

/// Statuses of a store that is overloaded or briefly unreachable (worth another try).
inline bool is_unavailable_status(long status) {
    return status == 429 || status == 502 || status == 503 || status == 504;
}

}  // namespace qavo::platform::qavo_datastore
