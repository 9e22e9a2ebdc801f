// The one HTTP client of the library: libcurl sessions with time-outs, TLS settings and
// failures sorted into the kinds that callers retry on.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/errors.hpp"

namespace qavo::support::http {

/// The connection could not be made (refused, unreachable, name not resolved, TLS handshake).
QAVO_DEFINE_ERROR(ConnectError, ConnectionError, "ConnectionError");
/// The TLS handshake or the server's certificate check failed.
QAVO_DEFINE_ERROR(TLSError, ConnectError, "ConnectionError");
/// The connection could not be made within the connect time-out.
QAVO_DEFINE_ERROR(ConnectTimeout, TimeoutError, "TimeoutError");
/// The request was sent but the whole answer did not arrive in time.
QAVO_DEFINE_ERROR(ReadTimeout, TimeoutError, "TimeoutError");
/// Any other transfer failure (bad URL, connection dropped mid-answer, ...).
QAVO_DEFINE_ERROR(TransferError, OSError, "OSError");

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    /// Overrides the session's whole-request time-out (seconds) when set.
    std::optional<double> timeout;
    /// Follows redirects (at most 30, as Python's requests does); the answer is the last one.
    bool follow_redirects = false;
    /// When set, the answer body is handed over piece by piece instead of being kept.
    std::function<void(std::string_view)> on_data;
};

struct Response {
    long status = 0;
    Headers headers;  // names in lower case
    std::string body;

    bool ok() const { return status >= 200 && status < 300; }
    /// The first header of that (lower-case) name, or "".
    std::string header(std::string_view name) const;
};

struct SessionOptions {
    double connect_timeout = 10.0;  // seconds
    double timeout = 60.0;          // seconds for a whole request; 0 means none
    std::string ca_file;            // PEM bundle; empty means the system's
    bool verify_tls = true;
    Headers default_headers;
    std::string user_agent = "qavo_vodoziv";
};

/// A connection pool: libcurl easy handles are kept between requests so connections are
/// reused; concurrent `send` calls from several threads each take their own handle. Errors
/// are raised as the kinds above; an HTTP error status is an answer, not an error.
class Session {
public:
    explicit Session(SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Response send(const Request& request);
    const SessionOptions& options() const { return options_; }

private:
    struct Impl;
    SessionOptions options_;
    std::unique_ptr<Impl> impl_;
};

/// True for statuses a client may try again later (429 and 5xx).
inline bool is_retryable_status(long status) { return status == 429 || (status >= 500 && status <= 599); }

/// `text` escaped for a URL path segment or query value.
std::string url_encode(std::string_view text);

}  // namespace qavo::support::http
