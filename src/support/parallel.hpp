// Running independent pieces of one job on several threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace qavo::support::parallel {

/// Threads for a job of `items`: one per `per_thread` items, at most `most` and the cores.
inline size_t threads_for(size_t items, size_t per_thread, size_t most) {
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    return std::max<size_t>(1, std::min({cores, most, items / std::max<size_t>(per_thread, 1)}));
}

/// Runs `task(i)` for i in [0, n) on up to `threads` threads, the caller's among them, which
/// also takes the share of threads that cannot be started. After a failure no further task is
/// started; the first failure is rethrown once all threads have stopped.
template <class Task>
void for_each_index(size_t n, size_t threads, const Task& task) {
    threads = std::min(threads, n);
    if (threads <= 1) {
        for (size_t i = 0; i < n; ++i) task(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex error_lock;
    std::exception_ptr error;
    auto work = [&] {
        try {
            for (size_t i; (i = next.fetch_add(1)) < n;) task(i);
        } catch (...) {
            std::lock_guard<std::mutex> hold(error_lock);
            if (!error) error = std::current_exception();
            next = n;
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    work();
    for (auto& th : pool) th.join();
    if (error) std::rethrow_exception(error);
}

/// Runs `fill(first, last, block)` over [0, n) cut into `blocks` blocks of equal size, one
/// thread per block (see for_each_index).
template <class Fill>
void for_each_block(size_t n, size_t blocks, const Fill& fill) {
    blocks = std::max<size_t>(1, std::min(blocks, n));
    const size_t per = (n + blocks - 1) / blocks;
    for_each_index(blocks, blocks, [&](size_t b) { fill(std::min(n, b * per), std::min(n, (b + 1) * per), b); });
}

}  // namespace qavo::support::parallel
