// Helpers of the remote-analysis loader tests: a recorded clock that the sleeper advances,
// and a cache whose lookups and stores can be counted or made to fail.
#pragma once

#include <stdexcept>
#include <vector>

#include "platform/qavo_datastore/cache/hybrid_cache.hpp"
#include "qavo_vodoziv/loader/pdf/cloud_loader_utils.hpp"

namespace qavo_vodoziv::loader::pdf::testing {

/// Time that only moves when the loader sleeps; every pause is recorded.
struct FakeTime {
    double now = 1000.0;
    std::vector<double> pauses;
    Pacing pacing() {
        Pacing p;
        p.sleeper = [this](double s) {
            pauses.push_back(s);
            now += s;
        };
        p.clock = [this] { return now; };
        return p;
    }
};

class CountingCache : public qavo::platform::qavo_datastore::BaseHybridCache {
public:
    qavo::platform::qavo_datastore::InMemoryCache inner;
    int retrieves = 0, stores = 0;
    bool fail_retrieve = false;
    qavo::support::Value retrieve(const std::string& key) override {
        ++retrieves;
        if (fail_retrieve) throw std::runtime_error("cache is down");
        return inner.retrieve(key);
    }
    void store(const std::string& key, const qavo::support::Value& value, std::optional<std::int64_t> ttl) override {
        ++stores;
        inner.store(key, value, ttl);
    }
};

}  // namespace qavo_vodoziv::loader::pdf::testing
