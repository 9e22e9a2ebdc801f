// Child processes run from an argument list (no shell), with captured output and time-outs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qavo::support::process {

struct RunOptions {
    /// Written to the child's standard input, which is then closed.
    std::string input;
    /// The child is killed (with its process group) when it runs longer.
    std::optional<std::chrono::milliseconds> timeout;
    /// Variables added to (or replacing in) the inherited environment.
    std::vector<std::pair<std::string, std::string>> environment;
    /// Working folder of the child; empty keeps the caller's.
    std::string working_directory;
};

struct RunResult {
    /// Exit status; for a child ended by a signal, minus the signal number.
    int exit_code = 0;
    std::string out;
    std::string err;
    bool timed_out = false;
};

/// Runs `argv[0]` (searched in PATH when it has no "/") with the arguments `argv[1..]`, waits
/// for it and answers its status and output. FileNotFoundError when the program does not
/// exist, OSError when it cannot be started. A time-out is reported in the result, not thrown.
RunResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

/// The full path of `name` in PATH (or `name` itself when it holds a "/" and is executable);
/// empty when there is none.
std::string find_executable(const std::string& name);

}  // namespace qavo::support::process
