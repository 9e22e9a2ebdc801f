// Shared pieces of the remote document-analysis loaders (see cloud_loader_utils.hpp).
#include "qavo_vodoziv/loader/pdf/cloud_loader_utils.hpp"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "support/json/pyfmt.hpp"
#include "support/core/errors.hpp"

namespace qavo_vodoziv::loader::pdf {

namespace {
RawCacheAdapter& raw_cache_adapter() {
    static RawCacheAdapter adapter;
    return adapter;
}
}  // namespace

// Replaces the one adapter that every later raw_cache_of call consults; before any call, the
// adapter is empty and only direct RawCache handles resolve.
void set_raw_cache_adapter(RawCacheAdapter adapter) { raw_cache_adapter() = std::move(adapter); }

// A handle that already holds a RawCache wins. Otherwise the handle goes to the installed adapter,
// and the answer is null when the keyword is absent or no adapter is set.
RawCachePtr raw_cache_of(const qavo::support::Kwargs& kwargs, const std::string& name) {
    if (auto cache = kwargs.handle<RawCache>(name)) return cache;
    const qavo::support::Handle* handle = kwargs.find_handle(name);
    if (handle == nullptr || !raw_cache_adapter()) return nullptr;
    return raw_cache_adapter()(*handle);
}

std::string cache_class_name(const RawCache* cache) {
    if (cache == nullptr) return "NoneType";
    if (const auto* named = dynamic_cast<const NamedRawCache*>(cache)) return named->wrapped_class_name();
    // Falls back to the runtime type's name: demangled when that succeeds, else the mangled form.
    // Everything up to the last "::" is then dropped, so "a::b::MyCache" logs as "MyCache".
    const char* mangled = typeid(*cache).name();
    int status = 0;
    char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && plain ? plain : mangled;
    // __cxa_demangle allocates with malloc, so the buffer is freed here; free on null is harmless
    // when demangling failed.
    std::free(plain);
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

Value cached_raw_answer(RawCache& cache, const std::string& key, const std::string& source,
                        const std::function<bool(const Value&)>& is_valid,
                        const qavo::platform::qavo_core::Logger& logger) {
    Value cached;
    try {
        cached = cache.retrieve(key);
    } catch (const std::exception& e) {
        // Out-of-memory is never swallowed; any other lookup failure only costs a fetch, so it
        // becomes a miss.
        qavo::support::rethrow_if_out_of_memory();
        logger.warning("Failed to retrieve cache for source: " + source + " due to " + e.what());
        return Value();
    }
    if (cached.is_null()) return Value();
    if (!is_valid(cached)) {
        logger.warning("Ignoring unusable cached raw result for source: " + source + "; fetching it again.");
        return Value();
    }
    logger.info("Cache hit for source: " + source);
    return cached;
}

void store_raw_answer(RawCache& cache, const std::string& key, const std::string& source, const Value& answer,
                      const qavo::platform::qavo_core::Logger& logger) {
    try {
        cache.store(key, answer, std::nullopt);
        logger.info("Cached raw result for source: " + source);
    } catch (const std::exception& e) {
        qavo::support::rethrow_if_out_of_memory();
        logger.warning("Failed to store cache for source: " + source + " due to " + e.what());
    }
}

// nearbyint follows the current rounding mode, which by default rounds halves to even: 2.5 gives
// 2, 3.5 gives 4.
long long round_even(double value) { return static_cast<long long>(std::nearbyint(value)); }

std::string message_text(const Value* value) {
    if (value == nullptr || value->is_null()) return "None";
    return qavo::support::pyfmt::str(*value);
}

}  // namespace qavo_vodoziv::loader::pdf
