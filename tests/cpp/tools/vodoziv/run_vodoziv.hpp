// Runs the command-line host (the binary the test target names) as a child process.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/system/process.hpp"

namespace vodoziv_test {

/// `vodoziv` with `args`, its output and status, ended after five minutes; run in the folder
/// `working_directory` when one is given.
inline qavo::support::process::RunResult vodoziv(const std::vector<std::string>& args,
                                                 const std::string& working_directory = "") {
    std::vector<std::string> argv{VODOZIV_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    qavo::support::process::RunOptions options;
    options.timeout = std::chrono::minutes(5);
    options.working_directory = working_directory;
    return qavo::support::process::run(argv, options);
}

}  // namespace vodoziv_test
