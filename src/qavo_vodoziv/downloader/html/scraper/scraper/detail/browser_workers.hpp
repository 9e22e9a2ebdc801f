// Browser requests of the crawl handed to worker threads, each loading one page at a time
// through the page fetcher; their results are collected by the crawl's own thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

/// A browser request loaded by a worker: its response and the page kept open for it, or the
/// error it met.
struct BrowserDone {
    Request request;
    std::string slot;
    Response response;
    std::shared_ptr<HeldPage> page;
    std::string error;
};

/// Up to `max_pages` worker threads, started as requests come. Only `active()` is kept by the
/// crawl's thread; the job queues are shared under a lock.
class BrowserWorkers {
public:
    BrowserWorkers(PageFetcher* pages, long long max_pages) : pages_(pages), max_pages_(max_pages) {}
    /// Stops the workers (pages in progress finish) and waits for them.
    ~BrowserWorkers();
    BrowserWorkers(const BrowserWorkers&) = delete;
    BrowserWorkers& operator=(const BrowserWorkers&) = delete;

    /// Queues `request` of host slot `slot` for a worker.
    void start(Request request, std::string slot);
    /// The requests loaded since the last call (each still active until `finished`).
    std::deque<BrowserDone> take_done();
    /// A request taken from `take_done` is handled.
    void finished() { --active_; }
    /// Drops the requests no worker has taken yet; answers their slots.
    std::vector<std::string> drop_pending();
    /// Requests queued or being loaded.
    long long active() const { return active_; }

    /// The browser page of the response being handled on this thread (for spiders that keep
    /// pages open).
    static std::shared_ptr<HeldPage>& held_page();

private:
    struct Job {
        Request request;
        std::string slot;
    };
    void ensure_workers();
    void work();

    PageFetcher* pages_;
    long long max_pages_;
    long long active_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
    std::deque<Job> jobs_;
    std::deque<BrowserDone> done_;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
