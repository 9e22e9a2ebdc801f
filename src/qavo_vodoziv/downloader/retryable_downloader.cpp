// The retry executor shared by the network downloaders.
#include "qavo_vodoziv/downloader/retryable_downloader.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "support/core/errors.hpp"
#include "support/system/interrupt.hpp"

namespace qavo_vodoziv::downloader {

namespace http = qavo::support::http;
using qavo::platform::qavo_core::LoggerManager;
using qavo::support::ValidationError;

// These statuses are used by downloaders whose own retry rule looks at HTTP codes, such as the
// Keldo downloader.
const std::vector<long> RetryableDownloader::RETRYABLE_HTTP_STATUS_CODES = {429, 500, 502, 503, 504};

// Codes under 500 are called client errors. For example, 404 gives "404 Client Error for url: …"
// and 503 gives "503 Server Error for url: …".
HTTPError::HTTPError(long status, std::string url, http::Headers headers, std::string body)
    : OSError(std::to_string(status) + (status < 500 ? " Client Error" : " Server Error") + " for url: " + url),
      status_(status), url_(std::move(url)), headers_(std::move(headers)), body_(std::move(body)) {}

void raise_for_status(const http::Response& response, const std::string& url) {
    // Only 400 to 599 raise; 1xx, 2xx and 3xx responses pass unchanged.
    if (response.status >= 400 && response.status <= 599)
        throw HTTPError(response.status, url, response.headers, response.body);
}

// Null keeps the settings empty, so the defaults apply later. A mapping is stored unchecked; it is
// validated when the downloader resolves it.
RetrySettings RetrySettings::from_value(const Value& v) {
    RetrySettings s;
    if (v.is_null()) return s;
    if (!v.is_object()) throw qavo::support::TypeError("retry_config must be a RetryConfig, a mapping or None");
    s.map = v;
    return s;
}

RetryConfig validate_retry_config(const Value& map) {
    if (!map.is_object()) throw ValidationError("RetryConfig expects a mapping of its fields");
    // A misspelt setting is refused rather than silently left at its default.
    static const std::vector<std::string> kFields = {"max_retries", "base_delay", "max_delay",
                                                     "jitter",      "timeout",    "retry_on_exceptions"};
    for (const auto& [key, value] : map.items())
        if (std::find(kFields.begin(), kFields.end(), key) == kFields.end())
            throw ValidationError("RetryConfig has no field '" + key + "' (its fields: max_retries, base_delay, "
                                  "max_delay, jitter, timeout, retry_on_exceptions)");
    RetryConfig c;
    // A missing key keeps the default. Null is accepted only where allow_none is set. NaN fails
    // the test !(v >= 0), so it is refused like negative and infinite values.
    auto number = [&](const char* key, double& out, bool allow_none, std::optional<double>* opt) {
        auto it = map.find(key);
        if (it == map.end()) return;
        if (it->is_null() && allow_none) {
            opt->reset();
            return;
        }
        if (!it->is_number() || it->is_boolean())
            throw ValidationError(std::string("RetryConfig field '") + key + "' must be a number");
        double v = it->get<double>();
        if (!(v >= 0) || std::isinf(v))
            throw ValidationError(std::string("RetryConfig field '") + key + "' must be a finite number of at least 0");
        if (opt) *opt = v;
        else out = v;
    };
    if (auto it = map.find("max_retries"); it != map.end()) {
        // Accepts 3 and 3.0 but refuses 3.5. The whole number must then lie from 0 to 1000.
        if (!it->is_number_integer() && !(it->is_number_float() && std::floor(it->get<double>()) == it->get<double>()))
            throw ValidationError("RetryConfig field 'max_retries' must be a whole number");
        long long v = it->is_number_integer() ? it->get<long long>() : static_cast<long long>(it->get<double>());
        if (v < 0 || v > 1000) throw ValidationError("RetryConfig field 'max_retries' must be from 0 to 1000");
        c.max_retries = static_cast<int>(v);
    }
    number("base_delay", c.base_delay, false, nullptr);
    number("max_delay", c.max_delay, false, nullptr);
    double unused = 0;
    // The number check lets 0 through. The next line refuses it for timeout, so only null or a
    // value above 0 survives.
    number("timeout", unused, true, &c.timeout);
    if (c.timeout && *c.timeout <= 0) throw ValidationError("RetryConfig field 'timeout' must be above 0 or None");
    if (auto it = map.find("jitter"); it != map.end()) {
        if (!it->is_boolean()) throw ValidationError("RetryConfig field 'jitter' must be a bool");
        c.jitter = it->get<bool>();
    }
    // A value that is not an array is ignored, and non-string entries are skipped.
    if (auto it = map.find("retry_on_exceptions"); it != map.end() && it->is_array()) {
        c.retry_on_exceptions.clear();
        for (const auto& e : *it)
            if (e.is_string()) c.retry_on_exceptions.push_back(e.get<std::string>());
    }
    return c;
}

RetrySettings retry_settings_from_kwargs(const qavo::support::Kwargs& kwargs) {
    // A RetryConfig record under "retry_config" wins over a plain value under the same key.
    if (auto record = kwargs.handle<RetryConfig>("retry_config")) {
        RetrySettings s;
        s.record = *record;
        return s;
    }
    if (const Value* v = kwargs.find("retry_config")) return RetrySettings::from_value(*v);
    return {};
}

RetryableDownloader::RetryableDownloader(const std::string& module_name, const RetrySettings& retry_config,
                                         std::vector<std::string> network_retry_exceptions, LoggerPtr logger)
    : logger_(logger ? std::move(logger) : LoggerManager().get_logger(module_name)),
      retry_config_(_resolve_retry_config(retry_config, std::move(network_retry_exceptions))) {
    // The jitter draw uses this object's own generator, uniform in [0, 1).
    hooks_.uniform = [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); };
}

RetryConfig RetryableDownloader::_resolve_retry_config(const RetrySettings& settings,
                                                       std::vector<std::string> kinds) const {
    // A record is copied without validation. Only its exception kinds are replaced by the
    // downloader's own.
    if (settings.record) {
        RetryConfig copy = *settings.record;
        copy.retry_on_exceptions = std::move(kinds);
        return copy;
    }
    Value map;
    if (settings.map) {
        map = *settings.map;
    } else {
        map = Value::object();
        map["max_retries"] = DEFAULT_MAX_RETRIES;
        map["base_delay"] = 1.0;
        map["max_delay"] = 10.0;
        map["jitter"] = true;
        map["timeout"] = nullptr;
    }
    // Any caller-given retry_on_exceptions is dropped before validation. The downloader's network
    // kinds always replace it.
    map.erase("retry_on_exceptions");
    RetryConfig c = validate_retry_config(map);
    c.retry_on_exceptions = std::move(kinds);
    return c;
}

void RetryableDownloader::set_retry_hooks(RetryHooks hooks) {
    // Hooks left empty fall back to the real sleeper and this object's generator, so callers may
    // replace only one of them.
    if (!hooks.sleeper) hooks.sleeper = http::system_sleeper();
    if (!hooks.uniform) hooks.uniform = [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); };
    hooks_ = std::move(hooks);
}

// Pause n is base_delay × 2^(n−1), plus a draw in [0, 1) with jitter, capped at max_delay. With
// base 1 and max 10: n=1 gives 1 to 2 s, n=3 gives 4 to 5 s, and n=5 gives 16, cut to 10.
double RetryableDownloader::pause_after(int n) const {
    const RetryConfig& c = retry_config_;
    double exp = std::pow(2.0, n - 1);
    double pause;
    if (c.jitter) {
        pause = c.base_delay * exp + hooks_.uniform();
    } else {
        pause = c.base_delay * exp;
    }
    // A non-finite result, such as 2^(n−1) overflowing, becomes max_delay instead of poisoning the
    // min/max below.
    if (!std::isfinite(pause)) pause = c.max_delay;
    return std::max(0.0, std::min(c.max_delay, pause));
}

// The types are tested in this order and the first match wins. An error of more than one listed
// type gets the kinds of the earliest test.
std::vector<std::string> requests_error_kinds(const std::exception& error) {
    if (dynamic_cast<const http::ConnectTimeout*>(&error)) return {"ConnectTimeout", "ConnectionError", "Timeout"};
    if (dynamic_cast<const http::ConnectError*>(&error)) return {"ConnectionError"};
    // A stall while the body streams is raised by requests as a connection error.
    if (dynamic_cast<const http::BodyTimeout*>(&error)) return {"ConnectionError"};
    if (dynamic_cast<const http::BodyError*>(&error)) return {"ChunkedEncodingError", "ProtocolError"};
    if (dynamic_cast<const http::ProtocolError*>(&error)) return {"ProtocolError", "ConnectionError"};
    if (dynamic_cast<const http::ReadTimeout*>(&error)) return {"ReadTimeout", "Timeout"};
    return {};
}

// Anything not derived from std::exception has no kinds, so it is never retried.
std::vector<std::string> RetryableDownloader::error_kinds(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return requests_error_kinds(e);
    } catch (...) {
        return {};
    }
}

bool RetryableDownloader::_should_retry(const std::exception_ptr& error) const {
    const auto& wanted = retry_config_.retry_on_exceptions;
    // A match on any one kind is enough. A ReadTimeout is retried when the list holds
    // "ReadTimeout" or "Timeout".
    for (const std::string& kind : error_kinds(error))
        if (std::find(wanted.begin(), wanted.end(), kind) != wanted.end()) return true;
    return false;
}

void make_output_folder(const std::string& path) {
    std::error_code ec;
    // The error code is ignored here: a missing path simply reads as not existing and falls
    // through to creation.
    auto status = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(status)) return;
    // A file, or any other non-directory, at the path is refused with the same "[Errno 17]" text
    // Python's makedirs gives.
    if (std::filesystem::exists(status))
        throw qavo::support::OSError("[Errno 17] File exists: '" + path + "'");
    std::filesystem::create_directories(path, ec);
    if (ec) throw qavo::support::OSError("[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + path + "'");
}

std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const qavo::support::Error& e) {
        // A library Error reports its own message in preference to what().
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void RetryableDownloader::run_attempts(const std::function<void()>& attempt) const {
    // Attempts total max_retries + 1. With max_retries 3 there are 4 calls and up to 3 pauses.
    const int attempts = retry_config_.max_retries + 1;
    for (int n = 1;; ++n) {
        try {
            attempt();
            return;
        } catch (const qavo::support::Interrupted&) {
            throw;  // the host asked to stop: never an attempt to repeat
        } catch (...) {
            std::exception_ptr error = std::current_exception();
            // Once the last attempt fails, or the error is not retryable, the original exception
            // is rethrown unchanged.
            if (n >= attempts || !_should_retry(error)) throw;
            double pause = pause_after(n);
            logger_->warningf("Request failed on attempt %s/%s. Retrying in %.2fs. Error: %s",
                              {n, attempts, pause, error_text(error)});
            hooks_.sleeper(pause);
        }
    }
}

void RetryableDownloader::_cleanup_file_on_error(const std::string& output_file) const {
    std::error_code ec;
    // symlink_status is used so that a dangling link left at the path still counts as present and
    // is removed.
    if (!std::filesystem::exists(std::filesystem::symlink_status(output_file, ec))) return;
    std::filesystem::remove(output_file, ec);
    // A failed removal is only logged, so the download error that led here is not replaced.
    if (ec) logger_->warningf("Failed to clean up file %s: %s", {output_file, ec.message()});
}

}  // namespace qavo_vodoziv::downloader
