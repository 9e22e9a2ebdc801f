// The one HTTP client of the library: libcurl sessions with time-outs, TLS settings and
// failures sorted into the kinds that callers retry on. What a request may reach, and the two
// refusals of what it may not (UnsupportedScheme, PrivateAddressError), are in http_guard.hpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/errors.hpp"
#include "support/net/http_guard.hpp"

namespace qavo::support::http {

/// The connection could not be made (refused, unreachable, name not resolved, TLS handshake).
QAVO_DEFINE_ERROR(ConnectError, ConnectionError, ConnectionError);
/// The TLS handshake or the server's certificate check failed.
QAVO_DEFINE_ERROR(TLSError, ConnectError, ConnectionError);
/// The connection could not be made within the connect time-out.
QAVO_DEFINE_ERROR(ConnectTimeout, TimeoutError, TimeoutError);
/// The request was sent but the whole answer did not arrive in time.
QAVO_DEFINE_ERROR(ReadTimeout, TimeoutError, TimeoutError);
/// Any other transfer failure (bad URL, connection dropped mid-answer, ...).
QAVO_DEFINE_ERROR(TransferError, OSError, OSError);

// Finer kinds, each derived from one above so that existing handlers still catch them. They
// tell apart where a transfer failed, which is what retry rules look at:
/// The connection ended before the answer's head was complete (nothing or half a head came).
QAVO_DEFINE_ERROR(ProtocolError, TransferError, ConnectionError);
/// The head arrived, then the body broke off (connection dropped, bad chunking, short body).
QAVO_DEFINE_ERROR(BodyError, TransferError, ConnectionError);
/// The head arrived, then no further data came within the read time-out.
QAVO_DEFINE_ERROR(BodyTimeout, ReadTimeout, TimeoutError);
/// The answer's content coding (gzip, deflate, ...) could not be undone.
QAVO_DEFINE_ERROR(ContentDecodingError, TransferError, OSError);
/// The answer is larger than the caller's bound (announced or counted while streaming).
QAVO_DEFINE_ERROR(ResponseTooLarge, TransferError, OSError);

/// Time-outs used where a caller gives none: connecting, and the longest wait for each further
/// piece of an answer (a stalled server never holds a call for ever).
inline constexpr double kDefaultConnectTimeout = 30.0;
inline constexpr double kDefaultReadTimeout = 300.0;
/// The longest wait for any byte when neither the request nor the session says otherwise.
inline constexpr double kDefaultIdleTimeout = 60.0;
/// The slowest transfer accepted by default: bytes a second, averaged over each window of
/// `kDefaultMinRateWindow` seconds while a body is sent or an answer received.
inline constexpr double kDefaultMinRate = 1024.0;
inline constexpr double kDefaultMinRateWindow = 60.0;
/// A content-coded answer (gzip, ...) may inflate to at most this many times the bytes that
/// came over the wire once it has passed `kInflationCheckBytes` decoded bytes.
inline constexpr double kDefaultMaxInflationRatio = 100.0;
inline constexpr unsigned long long kInflationCheckBytes = 64ULL << 20;

/// Pauses the calling thread (seconds). Retry loops take one so tests can record the pauses
/// instead of sleeping.
using Sleeper = std::function<void(double)>;
/// Seconds since the Unix epoch. Injectable for the same reason.
using Clock = std::function<double()>;
/// Sleeps in short steps and raises Interrupted as soon as the host asks to stop.
Sleeper system_sleeper();
Clock system_clock();

/// Error kinds as the retry rules name them.
enum class FailureKind {
    Connect,      // no connection could be made (refused, unresolved, TLS, connect time-out)
    HeadTimeout,  // connected, but the head did not come within the read time-out
    Protocol,     // connection ended before the head was complete
    Body,         // the body broke off after the head (drop, stall, bad chunking)
    Other,        // anything else (bad URL, decoding, size bound, ...)
};
/// The kind of a library HTTP error (Other for anything else).
FailureKind failure_kind(const std::exception& error);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    /// Overrides the session's whole-request time-out (seconds) when set.
    std::optional<double> timeout;
    /// When set, the answer body is handed over piece by piece instead of being kept.
    std::function<void(std::string_view)> on_data;

    // Optional settings; unset keeps the session's behaviour.
    /// Connect time-out (seconds) for this request.
    std::optional<double> connect_timeout;
    /// Longest wait (seconds) for each further piece of the answer, head included; it does
    /// not bound the whole transfer (set `timeout` to 0 for that).
    std::optional<double> read_timeout;
    /// Follow redirects (at most `max_redirects`).
    bool follow_redirects = false;
    long max_redirects = 30;
    /// The Accept-Encoding asked for; content in any coding libcurl knows is still decoded.
    /// Unset: every coding libcurl supports.
    std::optional<std::string> accept_encoding;
    /// Bound on the body's size in bytes (decoded); ResponseTooLarge past it, naming
    /// `max_body_setting` (the caller's setting that holds the bound) when given.
    std::optional<unsigned long long> max_body_bytes;
    std::string max_body_setting;
    /// PEM bundle for this request (overrides the session's).
    std::optional<std::string> ca_file;
    /// Bytes libcurl hands over per piece at most (libcurl bounds it to 1 KiB .. 10 MiB).
    std::optional<long> buffer_size;
    /// Proxy for this request ("http://host:port"; "" for none); unset: libcurl's default,
    /// which honours the proxy variables of the environment.
    std::optional<std::string> proxy;
    /// Called with the numeric address of every connection before it is made (redirects
    /// included; the proxy's when there is one); throws to refuse it, and `send` raises that.
    std::function<void(const std::string& address)> check_address;
    /// Only public network addresses may be reached (for addresses that documents or callers
    /// name, never for a configured service). Checked on the numeric address of every
    /// connection as it is opened, redirects included, so a name that resolves elsewhere the
    /// second time cannot slip through; through a proxy, which resolves names itself, the host
    /// of the address and of every redirect is resolved and checked here instead.
    /// PrivateAddressError when refused.
    bool public_addresses_only = false;
    /// Slowest accepted transfer in bytes a second over each window of `min_rate_window`
    /// seconds while a body is sent or an answer comes (0: no bound). Unset: the session's.
    std::optional<double> min_rate;
    std::optional<double> min_rate_window;
    /// Bound on how many times a content-coded answer may inflate (see kDefaultMaxInflationRatio;
    /// 0: no bound). Unset: the default.
    std::optional<double> max_inflation_ratio;
    /// Called once with the final answer's status and headers (no body) before its first body
    /// byte is handed over (or after the transfer when the body is empty). May throw to abort.
    std::function<void(const Response&)> on_head;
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
    /// Longest wait for any byte of a request that sets no `read_timeout`; unset: the whole
    /// request's time-out when that is longer than kDefaultIdleTimeout, else kDefaultIdleTimeout.
    std::optional<double> read_timeout;
    double min_rate = kDefaultMinRate;  // see Request::min_rate
    double min_rate_window = kDefaultMinRateWindow;
    std::string ca_file;            // PEM bundle; empty means the system's
    bool verify_tls = true;
    Headers default_headers;
    std::string user_agent = "qavo_vodoziv";
    /// Keep cookies that answers set for later requests of the same session.
    bool keep_cookies = false;
};

/// A connection pool: libcurl easy handles are kept between requests so connections are
/// reused; concurrent `send` calls from several threads each take their own handle. Errors
/// are raised as the kinds above; an HTTP error status is an answer, not an error. Only http
/// and https are spoken (UnsupportedScheme before any connection otherwise, redirects
/// included). Every transfer is bounded: no byte for the read time-out fails it, and so does
/// one slower than the minimum rate; a Ctrl-C noted by the host (support/interrupt) stops it
/// within about a second with Interrupted.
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

/// Streaming a GET into a file, resumable across attempts.
///
/// Each call of `fetch_to_file` is one attempt. When the file already holds bytes from an
/// earlier attempt of the same transfer, the rest is asked for with "Range: bytes=N-", with
/// "If-Range" carrying the validator (ETag, else Last-Modified) of the earlier answer, and
/// the content in identity coding. The bytes are appended only when the answer is a 206 whose
/// Content-Range starts exactly at N (and whose total matches the earlier answer's length when
/// that was known); a 200 rewrites the file from its start; any other 206 is dropped and the
/// file fetched again whole. A 416 whose Content-Range is "bytes */L" with L the size on disk
/// means every byte is already there. An earlier answer whose content was in a coding (gzip)
/// is never resumed: its bytes on disk are decoded ones. An error status (400 to 599) is
/// answered, not raised, and leaves the file untouched.
struct FileTransfer {
    std::string path;
    size_t buffer_size = 65536;  // bytes written per chunk
    /// State carried from attempt to attempt (left as the last attempt set it).
    std::string validator;
    std::optional<unsigned long long> total_size;  // full length when the server said it
    bool resumable = true;
    std::optional<Response> head;  // head of the last answer whose body was taken
};

struct FileTransferResult {
    Response head;  // the answer's status and headers (body empty)
    unsigned long long bytes_on_disk = 0;
    bool resumed = false;   // bytes were appended to an earlier attempt's
    bool complete_already = false;  // a 416 said every byte was on disk
};

/// One attempt of a file transfer through `session` (see FileTransfer). `request` gives the
/// address, headers, time-outs and bounds; its method is GET and its body handlers are set
/// here. Raises the session's error kinds; a body that breaks off leaves the bytes written so
/// far in the file for the next attempt.
FileTransferResult fetch_to_file(Session& session, Request request, FileTransfer& transfer);

/// "the bound of N bytes (setting)", as size errors name a bound.
std::string bound_text(unsigned long long bound, const std::string& setting);

/// True for statuses a client may try again later (429 and 5xx).
inline bool is_retryable_status(long status) { return status == 429 || (status >= 500 && status <= 599); }

/// `text` escaped for a URL path segment or query value: Python's `quote(text, safe="")`.
std::string url_encode(std::string_view text);

}  // namespace qavo::support::http
