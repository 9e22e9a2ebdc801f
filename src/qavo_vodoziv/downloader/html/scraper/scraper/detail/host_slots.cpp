// The crawl's per-host slots: queues, requests in flight, and the choice of the next start.
#include "qavo_vodoziv/downloader/html/scraper/scraper/detail/host_slots.hpp"

namespace qavo_vodoziv::downloader::html::scraper::scraper::detail {

bool HostSlots::nothing_queued() const {
    for (const auto& [k, s] : slots_)
        if (!s.queue.empty() || !s.waiting.empty() || s.robots == Slot::Robots::Fetching) return false;
    return true;
}

void HostSlots::release(const std::string& key) {
    // This uses find, not operator[], so releasing an unknown key creates no slot. The count never
    // goes below zero.
    auto it = slots_.find(key);
    if (it != slots_.end() && it->second.active > 0) --it->second.active;
}

void HostSlots::clear_queues() {
    for (auto& [k, s] : slots_) {
        // The in-flight counts and robots state are kept, so requests already started can still be
        // released.
        s.queue.clear();
        s.waiting.clear();
    }
}

void HostSlots::abandon_robots_fetches() {
    for (auto& [k, s] : slots_)
        if (s.robots == Slot::Robots::Fetching) s.robots = Slot::Robots::Ready;
}

Slot* HostSlots::next_ready(CrawlClock::time_point now, long long per_slot,
                            const std::function<bool(const Request&)>& skip, std::string& key) {
    Slot* best = nullptr;
    for (auto& [k, s] : slots_) {
        if (s.queue.empty() || s.active >= per_slot || s.next_start > now) continue;
        if (skip(s.queue.front())) continue;
        // Strict less-than keeps the earlier slot on ties, and the map iterates in key order. key
        // changes only when best changes.
        if (best == nullptr || s.active < best->active) {
            best = &s;
            key = k;
        }
    }
    return best;
}

}  // namespace qavo_vodoziv::downloader::html::scraper::scraper::detail
