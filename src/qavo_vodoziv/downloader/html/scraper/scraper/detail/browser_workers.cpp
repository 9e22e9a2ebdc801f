// Browser requests loaded by worker threads through the page fetcher.
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/browser_workers.hpp"

#include <exception>
#include <utility>

#include "support/system/per_thread.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

// stop_ is set under the lock so a waiting worker cannot miss it. Workers check stop_ before
// taking a job, so jobs still queued are never loaded. A fetch already running finishes before
// join returns.
BrowserWorkers::~BrowserWorkers() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
}

void BrowserWorkers::start(Request request, std::string slot) {
    // active_ is counted before the job is queued, on the crawl's thread. It falls only through
    // finished() or drop_pending().
    ++active_;
    // The first call starts all max_pages_ threads at once; later calls find the pool already
    // full.
    ensure_workers();
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(request), std::move(slot)});
    cv_.notify_one();
}

std::deque<BrowserDone> BrowserWorkers::take_done() {
    std::deque<BrowserDone> done;
    {
        std::lock_guard lock(mutex_);
        // The swap hands over every result under one short lock and leaves done_ empty.
        done.swap(done_);
    }
    return done;
}

std::vector<std::string> BrowserWorkers::drop_pending() {
    std::vector<std::string> slots;
    std::lock_guard lock(mutex_);
    // start counted these jobs, so they are uncounted here. Requests a worker has already taken
    // stay active.
    active_ -= static_cast<long long>(jobs_.size());
    for (auto& job : jobs_) slots.push_back(job.slot);
    jobs_.clear();
    return slots;
}

std::shared_ptr<HeldPage>& BrowserWorkers::held_page() {
    // Each thread gets its own pointer, so a worker's page and the handling thread's page never
    // mix.
    static qavo::support::PerThread<std::shared_ptr<HeldPage>> pages;
    return pages.get();
}

void BrowserWorkers::ensure_workers() {
    while (static_cast<long long>(workers_.size()) < max_pages_) workers_.emplace_back([this] { work(); });
}

void BrowserWorkers::work() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
            if (stop_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The request and slot are copied into the result so the crawl knows which slot to
        // release.
        BrowserDone done{job.request, job.slot, {}, {}, {}};
        try {
            // fetch fills done.page through the reference when it keeps a page open.
            done.response = pages_->fetch(job.request, done.page);
        } catch (const std::exception& e) {
            done.error = e.what();
            // An exception with empty text still gets a non-empty error, so a result whose error
            // is empty is one that loaded.
            if (done.error.empty()) done.error = "browser failure";
        }
        std::lock_guard lock(mutex_);
        done_.push_back(std::move(done));
    }
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
