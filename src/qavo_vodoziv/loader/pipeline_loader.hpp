// Runs loaders one after another on one source, with an optional whole-result cache.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_core/logger.hpp"
#include "platform/qavo_datastore/cache/hybrid_cache.hpp"
#include "qavo_vodoziv/loader/base_loader.hpp"
#include "support/kwargs/keywords.hpp"

namespace qavo_vodoziv::loader {

/// Chains loaders through `loaded_elements`. With a cache, a run's result is kept under a key
/// made of the source and a prefix describing the loaders and the call's keyword arguments.
class PipelineLoader {
public:
    explicit PipelineLoader(qavo::platform::qavo_datastore::BaseHybridCachePtr cache_data_store = nullptr);

    /// Appends a loader (the same one may be added twice; it then runs twice).
    void add_loader(BaseLoaderPtr loader);

    /// Runs the loaders in order, each given `source`, the previous answer as `loaded_elements`
    /// (an empty list for the first) and every keyword argument. A cache hit (a non-empty
    /// stored list) answers the stored result without running a loader. Cache failures are
    /// logged and never stop the load. `ttl` is the stored entry's lifetime.
    Value load(const std::string& source, const Kwargs& kwargs = {});
    /// The keywords `load` reads: `ttl`, and those of every loader (every name when one of
    /// them reads any). A caller that wants to tell its user of a keyword no loader reads
    /// compares the call with it; the pipeline itself hands every keyword on.
    qavo::support::KeywordSpec keywords() const;

    /// "<Class>:<identifier>_..._<keyword map text>"; nullopt when a loader setting or a keyword
    /// argument has no text that is the same in every process (the run is then not cached).
    std::optional<std::string> _get_pipeline_loader_cache_key_prefix(const Kwargs& kwargs) const;

    const std::vector<BaseLoaderPtr>& loaders() const { return loaders_; }
    const qavo::platform::qavo_datastore::BaseHybridCachePtr& cache_data_store() const { return cache_; }

private:
    std::vector<BaseLoaderPtr> loaders_;
    qavo::platform::qavo_datastore::BaseHybridCachePtr cache_;
    qavo::platform::qavo_core::LoggerPtr logger_;
};

}  // namespace qavo_vodoziv::loader
