// Errors of the search stores: the kinds callers retry on and the missing-index answer.
#pragma once

#include "support/errors.hpp"
#include "support/http.hpp"

namespace qavo::platform::qavo_datastore {

using support::ConnectionError;
using support::Error;
using support::TimeoutError;

/// A store could not be reached.
QAVO_DEFINE_ERROR(StoreConnectionError, ConnectionError, ConnectionError);
/// A store did not answer in time.
QAVO_DEFINE_ERROR(StoreConnectionTimeout, TimeoutError, TimeoutError);
/// The index (or collection) that an operation addresses does not exist.
QAVO_DEFINE_ERROR(NotFoundError, Error, LookupError);
/// The store answered an operation with an error.
QAVO_DEFINE_ERROR(StoreError, Error, RuntimeError);
/// The store file is damaged: SQLite finds its pages inconsistent, or no database in it. The
/// message names the store and says what to do; `found` is what SQLite said.
class StoreDamagedError : public StoreError {
public:
    StoreDamagedError(std::string message, std::string found)
        : StoreError(std::move(message)), found_(std::move(found)) {}
    const std::string& found() const noexcept { return found_; }

private:
    std::string found_;
};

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
