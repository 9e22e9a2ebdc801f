// Running independent pieces of one job on several threads: CPU work on the process's one
// pool (as many threads as the CPUs the process may use), blocking work on threads of its own.
#pragma once

#include <algorithm>
#include <cstddef>

namespace qavo::support::parallel {

/// The threads CPU work may keep busy at once: the CPUs the process may use.
size_t cpu_threads();

/// Threads for a job of `items`: one per `per_thread` items, at most `most` and the CPUs.
inline size_t threads_for(size_t items, size_t per_thread, size_t most) {
    return std::max<size_t>(1, std::min({cpu_threads(), most, items / std::max<size_t>(per_thread, 1)}));
}

namespace detail {
using IndexTask = void (*)(const void* task, size_t i);
void run_on_pool(size_t n, size_t threads, IndexTask call, const void* task);
void run_on_threads(size_t n, size_t threads, IndexTask call, const void* task);
}  // namespace detail

/// Runs `task(i)` for i in [0, n) on up to `threads` threads of the process's pool (never more
/// than it has), the caller's among them: the caller takes tasks too, so the job finishes even
/// when every pool thread is busy elsewhere (a task may itself run a job). A pool thread turns,
/// between two tasks, to a job that a running task started (a deeper one) when that job waits
/// for threads, and comes back after: such a job (a document's pages within a job over
/// documents) gets threads while its outer job still has tasks to hand out. With one thread the
/// tasks run inline. After a failure no further task is started; the first failure is
/// rethrown once every thread has stopped. Where the system refuses the pool a new thread (out of
/// threads or memory), the job runs on the threads the pool has, down to the caller's alone: it
/// still finishes, with nothing logged, only with fewer threads at once.
template <class Task>
void for_each_index(size_t n, size_t threads, const Task& task) {
    threads = std::min(threads, n);
    if (threads <= 1) {
        for (size_t i = 0; i < n; ++i) task(i);
        return;
    }
    detail::run_on_pool(
        n, threads, [](const void* t, size_t i) { (*static_cast<const Task*>(t))(i); }, &task);
}

/// As for_each_index, on `threads` threads of its own (the caller's among them), whatever the
/// CPUs: for tasks that mostly wait (requests to a server), so that `threads` of them wait at
/// once. Where the system refuses a thread, the job runs on those it gave (at least the
/// caller's), with nothing logged: every task still runs, fewer of them at once.
template <class Task>
void for_each_index_blocking(size_t n, size_t threads, const Task& task) {
    threads = std::min(threads, n);
    if (threads <= 1) {
        for (size_t i = 0; i < n; ++i) task(i);
        return;
    }
    detail::run_on_threads(
        n, threads, [](const void* t, size_t i) { (*static_cast<const Task*>(t))(i); }, &task);
}

/// Runs `fill(first, last, block)` over [0, n) cut into `blocks` blocks of equal size, the
/// blocks shared out among the pool's threads (see for_each_index).
template <class Fill>
void for_each_block(size_t n, size_t blocks, const Fill& fill) {
    blocks = std::max<size_t>(1, std::min(blocks, n));
    const size_t per = (n + blocks - 1) / blocks;
    for_each_index(blocks, blocks, [&](size_t b) { fill(std::min(n, b * per), std::min(n, (b + 1) * per), b); });
}

}  // namespace qavo::support::parallel
