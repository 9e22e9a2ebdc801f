// The process's pool of threads for CPU work, and jobs on threads of their own (see parallel.hpp).
#include "support/system/parallel.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "support/core/thread_scope.hpp"
#include "support/system/cpus.hpp"

#if defined(__unix__)
#include <pthread.h>
#endif

namespace qavo::support::parallel {
namespace {

/// One job's tasks, taken one index at a time by the caller and by the pool threads that
/// join it. It lives on the caller's stack: the caller leaves only once no thread is in it
/// and no queued entry names it.
struct Job {
    size_t n = 0;
    detail::IndexTask call = nullptr;
    const void* task = nullptr;
    size_t depth = 0;  // 1 for a job started outside any task, one more for each job around it
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable left;
    size_t active = 0;  // pool threads inside; guarded by `lock`
    std::exception_ptr error;

    /// Runs tasks until none is left or, where `deepest_waiting` is given (the depth of the
    /// deepest job with a queued entry), until it shows a job deeper than this one waiting for
    /// threads, looked at between two tasks. False when it left so.
    bool work(const std::atomic<size_t>* deepest_waiting = nullptr) {
        try {
            for (size_t i;;) {
                if (deepest_waiting && deepest_waiting->load(std::memory_order_relaxed) > depth) return false;
                if ((i = next.fetch_add(1)) >= n) return true;
                call(task, i);
            }
        } catch (...) {
            std::lock_guard<std::mutex> hold(lock);
            if (!error) error = std::current_exception();
            next = n;
        }
        return true;
    }

    bool has_tasks_left() const { return next.load() < n; }
};

// The depth of the job whose task this thread runs (0 outside any job run on the pool).
thread_local size_t current_depth = 0;


class Pool {
public:
    /// Queues `helpers` entries of `job` for the pool's threads, starting threads as needed
    /// (at most the CPUs less one: the caller works too).
    void offer(Job& job, size_t helpers) {
        std::lock_guard<std::mutex> hold(lock_);
        for (size_t h = 0; h < helpers; ++h) queue_.push_back(&job);
        note_deepest();
        const size_t most = cpu_threads() - 1;
        while (threads_.size() < most && threads_.size() - busy_ < queue_.size()) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // fewer threads do the work; the caller takes what none takes
            } catch (const std::bad_alloc&) {
                break;
            }
        }
        wake_.notify_all();
    }

    /// Takes back the entries of `job` that no thread has taken; then no thread can join it.
    void withdraw(Job& job) {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase(queue_, &job);
        note_deepest();
    }

private:
    // A thread takes the entry of the deepest job first (the oldest among equals), and leaves
    // a job between two of its tasks when a deeper job's entry waits: the jobs that tasks start
    // (a large document's pages) get threads while their outer job still has tasks to hand out
    // (further documents), so the outer tasks that started them finish sooner. The thread
    // queues its entry of the job it left again, so the job keeps the threads it was offered.
    void serve() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [&] { return !queue_.empty(); });
            auto deepest = queue_.begin();
            for (auto it = queue_.begin(); it != queue_.end(); ++it)
                if ((*it)->depth > (*deepest)->depth) deepest = it;
            Job* job = *deepest;
            queue_.erase(deepest);
            note_deepest();
            {
                std::lock_guard<std::mutex> in(job->lock);
                ++job->active;  // while the entry is still ours: the caller waits for it
            }
            ++busy_;
            hold.unlock();
            bool finished;
            {
                const ThreadScope<size_t> in_job(current_depth, job->depth);
                finished = job->work(&deepest_waiting_);
            }
            hold.lock();
            // While this thread is inside, the caller has not yet taken back the job's entries:
            // an entry queued again now is taken back with them.
            if (!finished && job->has_tasks_left()) {
                queue_.push_back(job);
                note_deepest();
            }
            {
                std::lock_guard<std::mutex> in(job->lock);
                --job->active;
                job->left.notify_all();  // under the lock: the job may be gone right after
            }
            --busy_;
        }
    }

    /// Records the depth of the deepest job with a queued entry; under `lock_`.
    void note_deepest() {
        size_t most = 0;
        for (const Job* job : queue_) most = std::max(most, job->depth);
        deepest_waiting_.store(most, std::memory_order_relaxed);
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job*> queue_;
    std::vector<std::thread> threads_;
    size_t busy_ = 0;  // threads inside a job
    std::atomic<size_t> deepest_waiting_{0};  // read between tasks without the lock
};

// Never destroyed: its threads wait for work until the process ends.
Pool* the_pool = nullptr;
std::once_flag pool_once;

Pool& pool() {
    std::call_once(pool_once, [] {
        the_pool = new Pool;
#if defined(__unix__)
        // A child forked from a multi-threaded process has none of the pool's threads, and
        // its lock may have been held at the fork: the child starts a pool of its own.
        pthread_atfork(nullptr, nullptr, [] { the_pool = new Pool; });
#endif
    });
    return *the_pool;
}

}  // namespace

size_t cpu_threads() { return cpus::usable_cpus(); }

namespace detail {

void run_on_pool(size_t n, size_t threads, IndexTask call, const void* task) {
    Job job;
    job.n = n;
    job.call = call;
    job.task = task;
    job.depth = current_depth + 1;
    threads = std::min(threads, cpu_threads());
    Pool& p = pool();
    if (threads > 1) p.offer(job, threads - 1);
    {
        const ThreadScope<size_t> in_job(current_depth, job.depth);
        job.work();
    }
    if (threads > 1) {
        p.withdraw(job);
        std::unique_lock<std::mutex> hold(job.lock);
        job.left.wait(hold, [&] { return job.active == 0; });
    }
    if (job.error) std::rethrow_exception(job.error);
}

void run_on_threads(size_t n, size_t threads, IndexTask call, const void* task) {
    Job job;
    job.n = n;
    job.call = call;
    job.task = task;
    std::vector<std::thread> own;
    try {
        own.reserve(threads - 1);
        for (size_t t = 1; t < threads; ++t) own.emplace_back([&job] { job.work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    job.work();
    for (auto& t : own) t.join();
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace detail
}  // namespace qavo::support::parallel
