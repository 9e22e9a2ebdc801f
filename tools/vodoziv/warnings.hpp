// The library's warnings, given to the file they are about instead of printed as log records.
#pragma once

#include <string>
#include <vector>

#include "support/core/thread_scope.hpp"

namespace vodoziv {

/// What a dependency found wrong with the file read from `path`, as its warning `message` says
/// it ("object missing 'endobj' token" of "MuPDF warning while reading 'x.pdf': object missing
/// 'endobj' token"); "" for a message that is no dependency's.
std::string dependency_finding(const std::string& message, const std::string& path);
/// The first finding of a dependency among a file's `warnings` (see `dependency_finding`), as a
/// file's error line says it when nothing could be read from it ("MuPDF found it damaged: object
/// missing 'endobj' token"), or "" when there is none.
std::string damage_found(const std::vector<std::string>& warnings, const std::string& path);

/// While it lives, the library's warnings and errors go to the files being worked on (see
/// `WarningScope`); a record about no such file goes to standard error as "warning: ...".
/// Without one, records go where the library sends them by default.
class WarningRouter {
public:
    WarningRouter();
    ~WarningRouter();
    WarningRouter(const WarningRouter&) = delete;
    WarningRouter& operator=(const WarningRouter&) = delete;

private:
    int sink_;
};

/// Collects into `into` (each text once) the records logged while a file is read or written:
/// those of this thread, and those of the library's own worker threads that name `path`.
class WarningScope {
public:
    WarningScope(const std::string& path, std::vector<std::string>& into);
    ~WarningScope();
    WarningScope(const WarningScope&) = delete;
    WarningScope& operator=(const WarningScope&) = delete;

private:
    qavo::support::ThreadScope<WarningScope*> current_;  // this thread's scope: this one
    std::string path_;
    std::vector<std::string>& into_;
    friend struct WarningScopes;
};

}  // namespace vodoziv
