// The ordered bounded worker pool: cap on jobs in flight, start order, result order, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/system/ordered_pool.hpp"

using qavo::support::ordered_pool::map_ordered;

TEST(OrderedPool, ResultsComeBackInInputOrderWhateverOrderJobsFinish) {
    // Job i waits for job i + 1 to finish: the last job finishes first.
    const size_t n = 6;
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> done(n + 1, false);
    // The sentinel done[n] lets job 5 pass its wait at once and starts the chain 5, 4, …, 0; the
    // cap equals n because job 0 can only finish once every later job has run beside it.
    done[n] = true;
    std::vector<size_t> finish_order;
    auto out = map_ordered(n, n, [&](size_t i) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done[i + 1]; });
        done[i] = true;
        finish_order.push_back(i);
        // Each job waits on a different index, so notify_all wakes every waiter and the one whose
        // next index just finished goes on.
        cv.notify_all();
        return std::to_string(i * i);
    });
    EXPECT_EQ(finish_order, (std::vector<size_t>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(out, (std::vector<std::string>{"0", "1", "4", "9", "16", "25"}));
}

TEST(OrderedPool, NeverExceedsTheCapAndTakesJobsInInputOrder) {
    for (size_t limit : {1u, 3u}) {
        std::mutex m;
        std::atomic<int> in_flight{0};
        int most = 0;
        std::vector<size_t> started;
        map_ordered(40, limit, [&](size_t i) {
            // Counting happens before the lock, so `now` reflects jobs overlapping in the pool;
            // `most` keeps the highest count seen.
            int now = ++in_flight;
            {
                std::lock_guard lock(m);
                started.push_back(i);
                most = std::max(most, now);
            }
            // Yielding keeps each job in flight long enough for others to start beside it, which
            // is what the cap check needs.
            for (int k = 0; k < 200; ++k) std::this_thread::yield();
            --in_flight;
            return i;
        });
        EXPECT_LE(most, static_cast<int>(limit));
        ASSERT_EQ(started.size(), 40u);
        // Start order is only exact with one worker; with three, which job reaches the lock first
        // may differ from the order jobs were taken.
        if (limit == 1) {
            for (size_t i = 0; i < started.size(); ++i) EXPECT_EQ(started[i], i);
        }
    }
}

TEST(OrderedPool, RunsUpToTheCapConcurrently) {
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    // Four jobs that each wait for all four: only possible when four run at once.
    auto out = map_ordered(4, 4, [&](size_t i) {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        // With a cap below four, the running jobs would wait here forever, as `arrived` could
        // never reach four.
        cv.wait(lock, [&] { return arrived == 4; });
        return static_cast<int>(i);
    });
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3}));
}

TEST(OrderedPool, FailureStopsFurtherJobsAndIsRethrown) {
    std::atomic<int> ran{0};
    // With a cap of one, jobs 0 to 3 run one after another and the throw at job 3 stops the rest,
    // so `ran` is 4.
    EXPECT_THROW(map_ordered(100, 1,
                             [&](size_t i) {
                                 ++ran;
                                 if (i == 3) throw std::runtime_error("job 3");
                                 return 0;
                             }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 4);
    EXPECT_TRUE(map_ordered(0, 4, [](size_t) { return 1; }).empty());
    // A cap of zero still returns every result in input order.
    EXPECT_EQ(map_ordered(3, 0, [](size_t i) { return i; }), (std::vector<size_t>{0, 1, 2}));
}
