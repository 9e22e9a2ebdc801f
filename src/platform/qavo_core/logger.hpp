// Named loggers with printf-style messages; sinks decide where records go.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/core/value.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo::platform::qavo_core {

/// Python's logging levels, so records map one to one onto the standard `logging` module.
enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

struct LogRecord {
    std::string logger;
    LogLevel level;
    std::string message;
    std::string traceback;  // for error(..., exc_info): the exception's text, may be empty
};

using LogSink = std::function<void(const LogRecord&)>;

/// A named logger. Messages are built eagerly or from a printf-style format and arguments.
class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void log(LogLevel level, std::string message, std::string traceback = {}) const;
    void debug(std::string message) const { log(LogLevel::Debug, std::move(message)); }
    void info(std::string message) const { log(LogLevel::Info, std::move(message)); }
    void warning(std::string message) const { log(LogLevel::Warning, std::move(message)); }
    void error(std::string message, std::string traceback = {}) const {
        log(LogLevel::Error, std::move(message), std::move(traceback));
    }
    /// printf-style: logger.infof("Loaded %s in %d s", {name, secs}).
    void debugf(std::string_view fmt, const std::vector<support::Value>& args) const { log(LogLevel::Debug, support::pyfmt::format(fmt, args)); }
    void infof(std::string_view fmt, const std::vector<support::Value>& args) const { log(LogLevel::Info, support::pyfmt::format(fmt, args)); }
    void warningf(std::string_view fmt, const std::vector<support::Value>& args) const { log(LogLevel::Warning, support::pyfmt::format(fmt, args)); }
    void errorf(std::string_view fmt, const std::vector<support::Value>& args) const { log(LogLevel::Error, support::pyfmt::format(fmt, args)); }

    bool enabled_for(LogLevel level) const;

private:
    std::string name_;
};

using LoggerPtr = std::shared_ptr<const Logger>;

/// Hands out one logger per name and routes every record to the installed sinks.
/// Without a sink, warnings and above go to standard error.
class LoggerManager {
public:
    LoggerPtr get_logger(const std::string& name);

    /// Installs a sink and answers its id; records reach every sink in install order.
    static int add_sink(LogSink sink, LogLevel min_level = LogLevel::Debug);
    static void remove_sink(int id);
    static void dispatch(const LogRecord& record);
    static LogLevel min_level();
};

/// Collects records while it lives (for tests).
class CapturingSink {
public:
    explicit CapturingSink(LogLevel min_level = LogLevel::Debug);
    ~CapturingSink();
    CapturingSink(const CapturingSink&) = delete;
    CapturingSink& operator=(const CapturingSink&) = delete;

    std::vector<LogRecord> records() const;
    /// Messages of one logger (all loggers when `logger` is empty) at `level` or above.
    std::vector<std::string> messages(const std::string& logger = {}, LogLevel level = LogLevel::Debug) const;
    bool contains(const std::string& message) const;
    void clear();

private:
    int id_;
    mutable std::mutex mutex_;
    std::shared_ptr<std::vector<LogRecord>> records_;
};

}  // namespace qavo::platform::qavo_core
