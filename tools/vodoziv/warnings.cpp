// Routing of the library's log records to the files they are about.
#include "warnings.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/qavo_core/logger.hpp"

namespace vodoziv {

namespace core = qavo::platform::qavo_core;

namespace {
/// How the PDF loader passes on a warning of MuPDF's: "MuPDF warning while reading 'x.pdf': ...".
constexpr std::string_view kMuPdfWarning = "MuPDF warning ";
constexpr std::string_view kMuPdfReading = "MuPDF warning while reading '";
/// What the loader adds to the last warning it passes on.
constexpr std::string_view kNotLogged = " (further warnings not logged)";
}  // namespace

std::string dependency_finding(const std::string& message, const std::string& path) {
    if (message.rfind(kMuPdfReading, 0) != 0) return "";
    // The file is named as it was read; a name that holds "': " itself is found by its path.
    const std::string named = std::string(kMuPdfReading) + path + "': ";
    size_t start = named.size();
    if (message.rfind(named, 0) != 0) {
        const size_t quote = message.find("': ", kMuPdfReading.size());
        if (quote == std::string::npos) return "";
        start = quote + 3;
    }
    std::string finding = message.substr(start);
    if (finding.size() > kNotLogged.size() && finding.compare(finding.size() - kNotLogged.size(), kNotLogged.size(), kNotLogged) == 0)
        finding.resize(finding.size() - kNotLogged.size());
    return finding;
}

std::string damage_found(const std::vector<std::string>& warnings, const std::string& path) {
    for (const std::string& warning : warnings)
        if (std::string finding = dependency_finding(warning, path); !finding.empty())
            return "MuPDF found it damaged: " + finding;
    return "";
}

/// Every open scope, so that a record from a worker thread finds the file it names.
struct WarningScopes {
    std::mutex mutex;
    std::set<WarningScope*> open;

    static WarningScopes& instance() {
        static WarningScopes scopes;
        return scopes;
    }

    /// A dependency's own warning, which the library passes on (MuPDF's, about a PDF's syntax).
    static bool from_dependency(const std::string& message) { return message.rfind(kMuPdfWarning, 0) == 0; }

    /// Adds `message` once; the library's own findings go before a dependency's warnings, so
    /// that the one a file's line shows is the library's.
    static void add(WarningScope& scope, const std::string& message) {
        auto& into = scope.into_;
        if (std::find(into.begin(), into.end(), message) != into.end()) return;
        if (from_dependency(message)) {
            into.push_back(message);
            return;
        }
        into.insert(std::find_if(into.begin(), into.end(), from_dependency), message);
    }

    /// Gives `message` to the scope of this thread, or to an open scope whose file it names.
    bool deliver(WarningScope* own, const std::string& message) {
        std::lock_guard lock(mutex);
        if (own != nullptr) {
            add(*own, message);
            return true;
        }
        WarningScope* best = nullptr;
        for (WarningScope* s : open) {
            std::string name = std::filesystem::path(s->path_).filename().string();
            if (name.empty()) continue;
            if (message.find(s->path_) != std::string::npos) {
                best = s;
                break;
            }
            if (!best && message.find("'" + name + "'") != std::string::npos) best = s;
        }
        if (best) add(*best, message);
        return best != nullptr;
    }
};

namespace {
thread_local WarningScope* current_scope = nullptr;
}  // namespace

WarningRouter::WarningRouter() {
    sink_ = core::LoggerManager::add_sink(
        [](const core::LogRecord& record) {
            if (WarningScopes::instance().deliver(current_scope, record.message)) return;
            std::cerr << (record.level >= core::LogLevel::Error ? "error: " : "warning: ") << record.message << std::endl;
        },
        core::LogLevel::Warning);
}

WarningRouter::~WarningRouter() { core::LoggerManager::remove_sink(sink_); }

WarningScope::WarningScope(const std::string& path, std::vector<std::string>& into)
    : current_(current_scope, this), path_(path), into_(into) {
    auto& scopes = WarningScopes::instance();
    std::lock_guard lock(scopes.mutex);
    scopes.open.insert(this);
}

WarningScope::~WarningScope() {
    auto& scopes = WarningScopes::instance();
    std::lock_guard lock(scopes.mutex);
    scopes.open.erase(this);
}

}  // namespace vodoziv
