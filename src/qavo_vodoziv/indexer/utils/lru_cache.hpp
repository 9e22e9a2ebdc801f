// A thread-safe least-recently-used cache of built objects (the indexers' store cache).
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace qavo_vodoziv::indexer::utils {

/// Keeps up to `capacity` values (no limit when absent; 0 or less keeps nothing). A miss
/// builds the value outside the lock, so two threads missing on one key may both build; the
/// cache keeps the later one. A build that raises stores nothing. An evicted value is
/// released: a store closes its connections once no caller holds it any more.
template <class Key, class V>
class LruCache {
public:
    explicit LruCache(std::optional<long long> capacity) : capacity_(capacity) {}
    /// The most entries kept (none: no limit).
    std::optional<long long> capacity() const { return capacity_; }

    std::shared_ptr<V> get_or_create(const Key& key, const std::function<std::shared_ptr<V>()>& create) {
        {
            std::lock_guard lock(mutex_);
            auto it = index_.find(key);
            if (it != index_.end()) {
                order_.splice(order_.begin(), order_, it->second);
                ++hits_;
                return it->second->second;
            }
            ++misses_;
        }
        std::shared_ptr<V> value = create();
        std::vector<std::shared_ptr<V>> evicted;  // released after the lock
        {
            std::lock_guard lock(mutex_);
            if (capacity_ && *capacity_ <= 0) return value;
            auto it = index_.find(key);
            if (it != index_.end()) {
                evicted.push_back(std::move(it->second->second));
                order_.erase(it->second);
                index_.erase(it);
            }
            order_.emplace_front(key, value);
            index_[key] = order_.begin();
            while (capacity_ && static_cast<long long>(order_.size()) > *capacity_) {
                evicted.push_back(std::move(order_.back().second));
                index_.erase(order_.back().first);
                order_.pop_back();
            }
        }
        return value;
    }

    size_t size() const {
        std::lock_guard lock(mutex_);
        return order_.size();
    }
    size_t hits() const {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    size_t misses() const {
        std::lock_guard lock(mutex_);
        return misses_;
    }
    void clear() {
        std::list<std::pair<Key, std::shared_ptr<V>>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(order_);
        index_.clear();
    }

private:
    std::optional<long long> capacity_;
    mutable std::mutex mutex_;
    std::list<std::pair<Key, std::shared_ptr<V>>> order_;
    std::unordered_map<Key, typename std::list<std::pair<Key, std::shared_ptr<V>>>::iterator> index_;
    size_t hits_ = 0;
    size_t misses_ = 0;
};

}  // namespace qavo_vodoziv::indexer::utils
