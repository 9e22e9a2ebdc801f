// The crawl's per-host slots: each host's queue, its requests in flight, the delay between its
// starts, and its robots.txt rules with the requests held until they are read.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qavo_vodoziv/downloader/html/scraper/scraper/crawler.hpp"
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/robots.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

using CrawlClock = std::chrono::steady_clock;

struct Slot {
    std::deque<Request> queue;
    int active = 0;
    CrawlClock::time_point next_start = CrawlClock::now();
    enum class Robots { Unknown, Fetching, Ready } robots = Robots::Unknown;
    RobotsRules rules;
    std::vector<Request> waiting;  // requests held until robots.txt is read
};

/// The slots by origin ("scheme://host:port").
class HostSlots {
public:
    /// The slot of `key`, made on first use.
    Slot& operator[](const std::string& key) { return slots_[key]; }

    /// True when no slot has a request queued or held, and no robots.txt is being read.
    bool nothing_queued() const;
    /// A request of `key` finished: one fewer in flight.
    void release(const std::string& key);
    /// Drops every queued and held request (the crawl is closing).
    void clear_queues();
    /// The robots.txt fetches in flight were cancelled: their slots stop waiting for them.
    void abandon_robots_fetches();

    /// The slot to start a request from now: of those with a request queued, fewer than
    /// `per_slot` in flight and their delay passed (and whose first request `skip` does not
    /// pass over), the one with fewest in flight (the first in key order of equals); null when
    /// none. `key` is set to its key.
    Slot* next_ready(CrawlClock::time_point now, long long per_slot, const std::function<bool(const Request&)>& skip,
                     std::string& key);

private:
    std::map<std::string, Slot> slots_;
};

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
