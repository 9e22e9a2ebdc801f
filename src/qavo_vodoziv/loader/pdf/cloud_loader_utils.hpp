// Pieces the remote document-analysis loaders share: the raw-answer cache road, the HTTP
// pacing hooks, and the polygon rounding.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/cache/hybrid_cache.hpp"
#include "support/core/errors.hpp"
#include "support/core/value.hpp"
#include "support/kwargs/kwargs.hpp"
#include "support/net/http.hpp"

namespace qavo_vodoziv::loader::pdf {

using qavo::support::Value;
using qavo::support::RuntimeError;
/// A remote analysis service refused a request or reported a failed analysis (the status and
/// the service's error in the text).
QAVO_DEFINE_ERROR(HttpResponseError, RuntimeError, RuntimeError);

using RawCache = qavo::platform::qavo_datastore::BaseHybridCache;
using RawCachePtr = qavo::platform::qavo_datastore::BaseHybridCachePtr;

/// A cache "class": builds one new raw-answer cache for one load from the call's
/// "raw_cache_kwargs" map. `class_name` is what the logs show.
struct RawCacheClass {
    std::string class_name;
    std::function<RawCachePtr(const Value& kwargs)> create;
    /// The class object of another language this stands for, when a binding made it.
    std::shared_ptr<const void> host;
};
using RawCacheClassPtr = std::shared_ptr<const RawCacheClass>;

/// The cache a keyword handle holds: a RawCache itself, or what the installed adapter makes of
/// a host-language object (null when neither). A language binding installs the adapter once.
using RawCacheAdapter = std::function<RawCachePtr(const qavo::support::Handle&)>;
void set_raw_cache_adapter(RawCacheAdapter adapter);
RawCachePtr raw_cache_of(const qavo::support::Kwargs& kwargs, const std::string& name);

/// Implemented by caches that wrap an object of another language, to show its class's name.
class NamedRawCache {
public:
    virtual ~NamedRawCache() = default;
    virtual std::string wrapped_class_name() const = 0;
};

/// The name a log line gives a cache object: its class's name ("NoneType" for none).
std::string cache_class_name(const RawCache* cache);

/// How a raw loader waits and reads time; tests replace both so no test sleeps.
struct Pacing {
    qavo::support::http::Sleeper sleeper = qavo::support::http::system_sleeper();
    qavo::support::http::Clock clock = qavo::support::http::system_clock();
};

/// Looks `key` up in `cache` (logging a hit, or a failed lookup as a warning). A stored
/// value that `is_valid` rejects (an empty or truncated answer) is logged at warning and
/// treated as a miss, so a bad entry is fetched again and overwritten. Answers null on a miss.
Value cached_raw_answer(RawCache& cache, const std::string& key, const std::string& source,
                        const std::function<bool(const Value&)>& is_valid,
                        const qavo::platform::qavo_core::Logger& logger);

/// Stores a fresh answer; a failure is logged at warning and never fails the load.
void store_raw_answer(RawCache& cache, const std::string& key, const std::string& source, const Value& answer,
                      const qavo::platform::qavo_core::Logger& logger);

/// A number rounded to the nearest integer, halves to the even neighbour.
long long round_even(double value);

/// Text of a value as a message shows it ("None" for null or absent, strings bare).
std::string message_text(const Value* value);

}  // namespace qavo_vodoziv::loader::pdf
