// CPUs the process may use, and the process's pool of threads for CPU work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/system/cpus.hpp"
#include "support/system/parallel.hpp"

namespace cpus = qavo::support::cpus;
namespace parallel = qavo::support::parallel;

TEST(Cpus, QuotasCapTheProcessors) {
    struct Case {
        const char* cpu_max;
        size_t processors;
        size_t expected;
    };
    const Case cases[] = {
        {"max 100000\n", 8, 8},     // no quota
        {"200000 100000\n", 8, 2},  // two CPUs' time
        {"150000 100000", 8, 2},    // a CPU and a half: two threads can use it
        {"50000 100000", 8, 1},     // half a CPU: still one
        {"800000 100000", 2, 2},    // a quota above the processors changes nothing
        {"garbage", 4, 4},
        {"", 4, 4},
        {"0 100000", 4, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpus::cpus_within(c.processors, cpus::quota_from_cpu_max(c.cpu_max)), c.expected) << c.cpu_max;
    EXPECT_EQ(cpus::quota_from_cfs("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(cpus::quota_from_cfs("300000\n", "100000\n"), 3.0);
    EXPECT_EQ(cpus::cpus_within(0, std::nullopt), 1u);
    EXPECT_GE(cpus::usable_cpus(), 1u);
    EXPECT_LE(cpus::usable_cpus(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(Pool, NestedJobsFinishAndRunEveryTaskOnce) {
    // Every outer task runs a job of its own: with all pool threads busy, each caller does its
    // own job's tasks, so nothing waits for a thread that never comes.
    std::vector<std::atomic<int>> hits(64 * 50);
    parallel::for_each_index(64, 64, [&](size_t outer) {
        parallel::for_each_index(50, 8, [&](size_t inner) { ++hits[outer * 50 + inner]; });
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST(Pool, ThreadsHelpAJobStartedByATaskBeforeTakingFurtherOuterTasks) {
    // One outer task starts an inner job; the pool's threads finish their outer task, then
    // take inner tasks while outer tasks are still waiting (and go back to them after).
    if (parallel::cpu_threads() < 2) GTEST_SKIP() << "one CPU: no pool threads";
    constexpr size_t kOuter = 400;
    std::atomic<size_t> outer_started{0};
    std::atomic<int> helped_early{0};
    std::vector<std::atomic<int>> hits(kOuter + 64);
    parallel::for_each_index(kOuter, parallel::cpu_threads(), [&](size_t outer) {
        ++outer_started;
        ++hits[outer];
        if (outer != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return;
        }
        const auto caller = std::this_thread::get_id();
        parallel::for_each_index(64, parallel::cpu_threads(), [&](size_t inner) {
            ++hits[kOuter + inner];
            if (std::this_thread::get_id() != caller && outer_started.load() < kOuter) ++helped_early;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_GT(helped_early.load(), 0);
}

TEST(Pool, JobsThreeDeepRunEveryTaskOnceAgainAndAgain) {
    // Threads leave outer jobs for deeper ones and come back: no task is lost or run twice,
    // and no job returns while a thread is still in it.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> hits(12 * 6 * 5);
        parallel::for_each_index(12, 8, [&](size_t a) {
            parallel::for_each_index(6, 8, [&](size_t b) {
                parallel::for_each_index(5, 8, [&](size_t c) { ++hits[(a * 6 + b) * 5 + c]; });
            });
        });
        for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "round " << round;
    }
}

TEST(Pool, NeverRunsMoreTasksAtOnceThanTheCpus) {
    // The first tasks hold until the pool's every thread runs one, so the tasks surely overlap;
    // then, for a while, a pool without a limit would start more of the tasks beside them.
    const int cpus = static_cast<int>(parallel::cpu_threads());
    std::mutex m;
    std::condition_variable changed;
    int now = 0, most = 0;
    bool open = false;
    std::thread job([&] {
        parallel::for_each_index(200, 1000, [&](size_t) {
            std::unique_lock<std::mutex> hold(m);
            most = std::max(most, ++now);
            changed.notify_all();
            changed.wait(hold, [&] { return open; });
            --now;
        });
    });
    {
        std::unique_lock<std::mutex> hold(m);
        // A bound only for a pool that never reaches its threads: the test then fails, not hangs.
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return now >= cpus; })) << now << " of " << cpus;
        changed.wait_for(hold, std::chrono::milliseconds(200), [&] { return now > cpus; });
        open = true;
    }
    changed.notify_all();
    job.join();
    EXPECT_EQ(most, cpus);
}

TEST(Pool, FirstFailureIsRethrownAndStopsFurtherTasks) {
    std::atomic<int> ran{0};
    EXPECT_THROW(parallel::for_each_index(100000, 4,
                                          [&](size_t i) {
                                              ++ran;
                                              if (i == 10) throw std::runtime_error("task 10");
                                              // Tasks long enough that the failure is seen
                                              // while most are still to start.
                                              std::this_thread::sleep_for(std::chrono::microseconds(50));
                                          }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 100000);
    // The pool still serves jobs after a failure.
    std::atomic<int> after{0};
    parallel::for_each_block(1000, 4, [&](size_t first, size_t last, size_t) { after += static_cast<int>(last - first); });
    EXPECT_EQ(after.load(), 1000);
}
