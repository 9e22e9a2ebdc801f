// Downloaders that fetch over the network: resolved retry settings, one retry executor with
// exponential back-off, and the removal of half-written files.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_core/schema.hpp"
#include "qavo_vodoziv/downloader/base_downloader.hpp"
#include "support/core/value.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::downloader {

using qavo::platform::qavo_core::LoggerPtr;
using qavo::platform::qavo_core::RetryConfig;
using qavo::support::Value;

inline constexpr int DEFAULT_MAX_RETRIES = 3;
inline const std::optional<double> DEFAULT_TIMEOUT = std::nullopt;

/// An answer with an error status (400 to 599). Carries the status and the answer's head.
class HTTPError : public qavo::support::OSError {
public:
    HTTPError(long status, std::string url, qavo::support::http::Headers headers, std::string body = {});
    long status_code() const { return status_; }
    const std::string& url() const { return url_; }
    const qavo::support::http::Headers& headers() const { return headers_; }
    const std::string& body() const { return body_; }
    ::qavo::support::ErrorKind kind() const noexcept override { return ::qavo::support::ErrorKind::HTTPError; }

private:
    long status_;
    std::string url_;
    qavo::support::http::Headers headers_;
    std::string body_;
};

/// Raises HTTPError for a status from 400 to 599.
void raise_for_status(const qavo::support::http::Response& response, const std::string& url);

/// Retry settings as a caller gives them: none, a map of RetryConfig fields, or a record.
struct RetrySettings {
    std::optional<Value> map;           // a map of field names
    std::optional<RetryConfig> record;  // a record (wins over `map`)
    static RetrySettings from_value(const Value& v);  // null or a map
};

/// `RetryConfig.model_validate(map)`: the record's own defaults for missing keys; ValidationError
/// for a value of the wrong kind or out of range, and for a key that names no field.
RetryConfig validate_retry_config(const Value& map);

/// What the retry loop takes from outside, so tests run it without waiting.
struct RetryHooks {
    qavo::support::http::Sleeper sleeper = qavo::support::http::system_sleeper();
    /// Draws the jitter, uniform in [0, 1).
    std::function<double()> uniform;
};

/// Base of the retrying downloaders.
class RetryableDownloader : public BaseDownloader {
public:
    static const std::vector<long> RETRYABLE_HTTP_STATUS_CODES;

    const LoggerPtr& logger() const { return logger_; }
    const RetryConfig& retry_config() const { return retry_config_; }

    /// The class's own retryable error kinds (NETWORK_RETRY_EXCEPTIONS), by name.
    virtual std::vector<std::string> network_retry_exceptions() const { return {}; }

    /// Whether the failure of one attempt is retried. The base: the error is of a kind named by
    /// `retry_config().retry_on_exceptions` (or derived from one).
    virtual bool _should_retry(const std::exception_ptr& error) const;

    /// The kinds an error is of, most specific first, by the names retry settings use.
    virtual std::vector<std::string> error_kinds(const std::exception_ptr& error) const;

    /// Runs `attempt` under the retry policy: answers its result or raises the last error as
    /// it was raised.
    template <class F>
    auto _retry_executor(F&& attempt) const -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            run_attempts([&] { attempt(); });
        } else {
            std::optional<R> result;
            run_attempts([&] { result.emplace(attempt()); });
            return std::move(*result);
        }
    }

    /// Deletes `output_file` when it exists; a failed deletion is logged, never raised.
    void _cleanup_file_on_error(const std::string& output_file) const;

    /// Replaces the sleeper and the jitter source (tests).
    void set_retry_hooks(RetryHooks hooks);

protected:
    /// `module_name`: the dotted module of the concrete class, the logger's name unless
    /// `logger` is given.
    RetryableDownloader(const std::string& module_name, const RetrySettings& retry_config,
                        std::vector<std::string> network_retry_exceptions, LoggerPtr logger = nullptr);

    /// The pause after failed attempt `n` (from 1).
    double pause_after(int n) const;

private:
    void run_attempts(const std::function<void()>& attempt) const;
    RetryConfig _resolve_retry_config(const RetrySettings& settings, std::vector<std::string> kinds) const;

    LoggerPtr logger_;
    RetryConfig retry_config_;
    RetryHooks hooks_;
    mutable std::mt19937_64 random_{std::random_device{}()};
};

/// Error kinds of the requests/urllib3 taxonomy for the library's HTTP errors:
/// "ConnectionError", "ChunkedEncodingError", "ProtocolError", "ReadTimeout", ...
std::vector<std::string> requests_error_kinds(const std::exception& error);

/// Creates the output folder with its parents; OSError when something else is at `path`.
void make_output_folder(const std::string& path);

/// The text of an error as Python's str() shows it.
std::string error_text(const std::exception_ptr& error);

/// Reads the retry settings keyword of a constructor: absent/None, a map, or a record handle.
RetrySettings retry_settings_from_kwargs(const qavo::support::Kwargs& kwargs);

}  // namespace qavo_vodoziv::downloader
