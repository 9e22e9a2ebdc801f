// Pipeline loader: chained loaders, the cache key prefix and the cached run.
#include "qavo_vodoziv/loader/pipeline_loader.hpp"

#include <algorithm>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo_vodoziv::loader {

namespace pyfmt = qavo::support::pyfmt;

namespace {

using qavo::support::truthy;

}  // namespace

// The cache store may be null. In that case `load` never builds a cache key, never looks anything
// up and never stores a result.
PipelineLoader::PipelineLoader(qavo::platform::qavo_datastore::BaseHybridCachePtr cache_data_store)
    : cache_(std::move(cache_data_store)),
      logger_(qavo::platform::qavo_core::LoggerManager().get_logger("PipelineLoader")) {}

void PipelineLoader::add_loader(BaseLoaderPtr loader) {
    if (!loader) throw qavo::support::TypeError("add_loader() needs a loader, got None");
    loaders_.push_back(std::move(loader));
}

// Joins each loader's "<class_name>:<identifier>" with '_', then appends '_' and a map text of the
// keyword arguments. For example, loaders A (identifier "x") and B (identifier "y") give
// "A:x_B:y_{...}". With no loaders the prefix starts with '_'.
std::optional<std::string> PipelineLoader::_get_pipeline_loader_cache_key_prefix(const Kwargs& kwargs) const {
    std::string loaders_part;
    for (size_t i = 0; i < loaders_.size(); ++i) {
        std::optional<std::string> id = loaders_[i]->cache_identifier();
        // One loader without a stable identifier makes the whole run uncacheable, even when every
        // other loader has one.
        if (!id) return std::nullopt;
        if (i) loaders_part += "_";
        loaders_part += loaders_[i]->class_name() + ":" + *id;
    }
    std::vector<std::string> names = kwargs.names();
    // Names are sorted so the order in which the caller passed keywords does not change the key.
    std::sort(names.begin(), names.end());
    std::string kw = "{";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) kw += ", ";
        kw += pyfmt::repr_str(names[i]) + ": ";
        // A keyword held as a handle rather than a Value adds the handle's repr text to the key.
        if (const Value* v = kwargs.find(names[i])) kw += pyfmt::repr(*v);
        else kw += kwargs.find_handle(names[i])->repr;
    }
    kw += "}";
    return loaders_part + "_" + kw;
}

qavo::support::KeywordSpec PipelineLoader::keywords() const {
    // `ttl` is listed first. Each loader's `load` keywords are then merged in, in the order the
    // loaders run.
    qavo::support::KeywordSpec spec{{"ttl", "Optional[int]", "None"}};
    for (const auto& loader : loaders_) spec.add(loader->keywords("load"));
    return spec;
}

Value PipelineLoader::load(const std::string& source, const Kwargs& kwargs) {
    std::string cache_key;
    if (cache_) {
        std::optional<std::string> prefix = _get_pipeline_loader_cache_key_prefix(kwargs);
        if (!prefix) {
            // A setting whose text changes from run to run (or hides its state) could make two
            // configurations share a key; such a run is loaded afresh and not kept.
            logger_->info("Not caching " + source +
                          ": a loader setting has no stable identifier for the cache key");
        } else {
            logger_->debug("Generating cache key from pipeline loader configuration");
            // The key depends on both the source and the prefix. The same file loaded with a
            // different loader chain or different keywords gets a different entry.
            cache_key = qavo::platform::qavo_datastore::generate_cache_key(source, *prefix);
            try {
                Value cached = cache_->retrieve(cache_key);
                // A stored value that is not truthy, such as an empty list, counts as a miss. An
                // empty result is therefore loaded again on every call.
                if (truthy(cached)) {
                    logger_->info("Cache found for " + source + " with cache key: " + cache_key);
                    return cached;
                }
            } catch (const std::exception& e) {
                // Out-of-memory errors still propagate. Any other retrieval failure is only
                // logged, and the run falls through to a fresh load.
                qavo::support::rethrow_if_out_of_memory();
                logger_->info("Failed to retrieve cache for " + source + " with cache key: " + cache_key +
                              " due to " + e.what());
            }
        }
    }

    // These checks run after the cache lookup, so a cache hit answers even for keywords rejected
    // here. Each loader already receives `source` and `loaded_elements` separately, so a keyword
    // with either name would collide. The message names the first loader.
    if (!loaders_.empty() && kwargs.contains("loaded_elements"))
        throw qavo::support::TypeError(loaders_.front()->class_name() +
                                       ".load() got multiple values for keyword argument 'loaded_elements'");
    if (!loaders_.empty() && kwargs.contains("source"))
        throw qavo::support::TypeError(loaders_.front()->class_name() +
                                       ".load() got multiple values for keyword argument 'source'");
    Value current = Value::array();
    if (loaders_.empty())
        logger_->warning("No loader was added to this PipelineLoader, so " + source +
                         " is not read and the answer is an empty list; add loaders with add_loader(loader)");
    // Each loader gets the previous answer moved in as `loaded_elements`, and the same keyword set
    // unchanged.
    for (const auto& loader : loaders_) current = loader->load(source, std::move(current), kwargs);

    // `cache_key` stays empty when the prefix was nullopt, so uncacheable runs are never stored.
    if (cache_ && !cache_key.empty()) {
        logger_->info("Storing cache for " + source + " with cache key: " + cache_key);
        try {
            std::optional<std::int64_t> ttl;
            // `ttl` is only read when storing. A missing or null `ttl` stores without a lifetime,
            // and a malformed `ttl` never affects the load itself.
            if (const Value* t = kwargs.find("ttl"); t != nullptr && !t->is_null()) {
                if (!t->is_number()) throw qavo::support::TypeError("ttl must be a number of seconds");
                ttl = t->get<std::int64_t>();
            }
            cache_->store(cache_key, current, ttl);
        } catch (const std::exception& e) {
            qavo::support::rethrow_if_out_of_memory();
            logger_->info("Failed to store cache for " + source + " with cache key: " + cache_key + " due to " +
                          e.what());
        }
    }
    return current;
}

}  // namespace qavo_vodoziv::loader
