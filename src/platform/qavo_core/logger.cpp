// Logger registry and sinks.
#include "platform/qavo_core/logger.hpp"

#include <atomic>
#include <iostream>
#include <map>
#include <shared_mutex>

namespace qavo::platform::qavo_core {
namespace {

struct SinkEntry {
    int id;
    LogLevel min_level;
    LogSink sink;
};

struct Registry {
    std::shared_mutex mutex;
    std::vector<SinkEntry> sinks;
    int next_id = 1;
    // The lowest threshold of any installed sink, or Warning when there are none, which matches
    // the standard-error fallback. It is atomic so enabled_for can read it without taking the
    // mutex.
    std::atomic<int> min_level{static_cast<int>(LogLevel::Warning)};
    std::mutex loggers_mutex;
    std::map<std::string, LoggerPtr> loggers;

    void recompute() {
        // 1000 is above every level, so the first sink lowers it. Sinks at Info (20) and Error
        // (40) give 20.
        int lowest = sinks.empty() ? static_cast<int>(LogLevel::Warning) : 1000;
        for (auto& s : sinks) lowest = std::min(lowest, static_cast<int>(s.min_level));
        min_level = lowest;
    }
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: loggers may log during exit
    return *r;
}

const char* level_name(LogLevel l) {
    switch (l) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warning: return "WARNING";
        case LogLevel::Error: return "ERROR";
        case LogLevel::Critical: return "CRITICAL";
    }
    // Reached only for a value outside the enumeration.
    return "INFO";
}

}  // namespace

bool Logger::enabled_for(LogLevel level) const {
    // A coarse first filter against the lowest sink level, applied before any record is built.
    // With one Error sink, an info call returns here; dispatch later filters per sink.
    return static_cast<int>(level) >= registry().min_level.load(std::memory_order_relaxed);
}

void Logger::log(LogLevel level, std::string message, std::string traceback) const {
    if (!enabled_for(level)) return;
    LoggerManager::dispatch(LogRecord{name_, level, std::move(message), std::move(traceback)});
}

LoggerPtr LoggerManager::get_logger(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.loggers_mutex);
    // operator[] inserts an empty slot for a new name. Later calls with that name return the same
    // shared logger.
    auto& slot = r.loggers[name];
    if (!slot) slot = std::make_shared<const Logger>(name);
    return slot;
}

int LoggerManager::add_sink(LogSink sink, LogLevel min_level) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    int id = r.next_id++;
    r.sinks.push_back({id, min_level, std::move(sink)});
    r.recompute();
    return id;
}

void LoggerManager::remove_sink(int id) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    // An unknown id leaves the list unchanged, but the minimum is still recomputed.
    std::erase_if(r.sinks, [id](const SinkEntry& e) { return e.id == id; });
    r.recompute();
}

LogLevel LoggerManager::min_level() { return static_cast<LogLevel>(registry().min_level.load()); }

void LoggerManager::dispatch(const LogRecord& record) {
    auto& r = registry();
    std::vector<LogSink> targets;
    {
        std::shared_lock lock(r.mutex);
        // With no sinks, only Warning and above are printed, as "LEVEL:logger:message", and the
        // traceback is dropped.
        if (r.sinks.empty()) {
            if (record.level >= LogLevel::Warning)
                std::cerr << level_name(record.level) << ":" << record.logger << ":" << record.message << "\n";
            return;
        }
        for (auto& s : r.sinks)
            if (record.level >= s.min_level) targets.push_back(s.sink);
    }
    // Sinks are copied under the shared lock and called after it is released. A sink may therefore
    // add or remove sinks without blocking on the mutex.
    for (auto& t : targets) t(record);
}

CapturingSink::CapturingSink(LogLevel min_level) : records_(std::make_shared<std::vector<LogRecord>>()) {
    auto records = records_;
    // The sink captures this, which is why copying is deleted. The destructor removes the sink by
    // the stored id.
    id_ = LoggerManager::add_sink(
        [this](const LogRecord& r) {
            std::lock_guard lock(mutex_);
            records_->push_back(r);
        },
        min_level);
}

CapturingSink::~CapturingSink() { LoggerManager::remove_sink(id_); }

std::vector<LogRecord> CapturingSink::records() const {
    std::lock_guard lock(mutex_);
    return *records_;
}

std::vector<std::string> CapturingSink::messages(const std::string& logger, LogLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& r : *records_)
        if ((logger.empty() || r.logger == logger) && r.level >= level) out.push_back(r.message);
    return out;
}

bool CapturingSink::contains(const std::string& message) const {
    std::lock_guard lock(mutex_);
    for (auto& r : *records_)
        if (r.message == message) return true;
    return false;
}

void CapturingSink::clear() {
    std::lock_guard lock(mutex_);
    records_->clear();
}

}  // namespace qavo::platform::qavo_core
