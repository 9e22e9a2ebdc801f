// Child processes: arguments without a shell, captured output, exit status, time-outs.

#include <gtest/gtest.h>

#include "support/core/errors.hpp"
#include "support/system/process.hpp"

namespace qavo::support::process {
namespace {

TEST(Process, PassesArgumentsVerbatimAndCapturesBothStreams) {
    RunResult r = run({"sh", "-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh", "a b", "$HOME", "*"});
    EXPECT_EQ(r.out, "a b|$HOME|*|");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.timed_out);
}

TEST(Process, FeedsInputAndEnvironment) {
    RunOptions o;
    o.input = std::string(200000, 'x') + "\n";  // larger than a pipe buffer
    o.environment = {{"QAVO_PROCESS_TEST", "value"}};
    RunResult r = run({"sh", "-c", "wc -c; printf %s \"$QAVO_PROCESS_TEST\""}, o);
    EXPECT_EQ(r.out, "200001\nvalue");
}

TEST(Process, KillsAChildThatRunsTooLong) {
    RunOptions o;
    o.timeout = std::chrono::milliseconds(200);
    auto start = std::chrono::steady_clock::now();
    // Ends long before the child or the grandchild holding its output would, however slowly a
    // loaded machine starts them.
    RunResult r = run({"sh", "-c", "sleep 60 & sleep 60"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(Process, MissingProgramIsFileNotFound) {
    EXPECT_THROW(run({"qavo-no-such-program"}), FileNotFoundError);
    EXPECT_EQ(find_executable("qavo-no-such-program"), "");
    EXPECT_NE(find_executable("sh"), "");
    EXPECT_THROW(run({}), ValueError);
}

}  // namespace
}  // namespace qavo::support::process
