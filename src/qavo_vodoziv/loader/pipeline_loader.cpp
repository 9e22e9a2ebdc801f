// Pipeline loader: chained loaders, the cache key prefix and the cached run.
#include "qavo_vodoziv/loader/pipeline_loader.hpp"

#include <algorithm>
#include <cctype>

#include "support/errors.hpp"
#include "support/pyfmt.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::loader {

namespace pyfmt = qavo::support::pyfmt;

std::string stable_value_identifier(const Value& value) {
    switch (value.type()) {
        case Value::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ",";
                first = false;
                out += stable_value_identifier(item);
            }
            return out + "]";
        }
        case Value::value_t::object: {
            // Python orders str keys by code point, which is UTF-8 byte order.
            std::vector<const std::string*> keys;
            for (const auto& [k, v] : value.items()) keys.push_back(&k);
            std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
            std::string out = "{";
            for (size_t i = 0; i < keys.size(); ++i) {
                if (i) out += ",";
                out += *keys[i] + ":" + stable_value_identifier(value.at(*keys[i]));
            }
            return out + "}";
        }
        default: return pyfmt::str(value);
    }
}

std::string identifier_map_text(std::vector<std::pair<std::string, std::string>> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "{";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += pyfmt::repr_str(entries[i].first) + ": " + pyfmt::repr_str(entries[i].second);
    }
    return out + "}";
}

bool shows_memory_address(std::string_view text) {
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '0' && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return true;
    }
    // "<" then at most 100 characters other than ">", a word, at most 100 more, ">".
    std::u32string cps = qavo::support::text::decode(text);
    for (size_t open = 0; open < cps.size(); ++open) {
        if (cps[open] != U'<') continue;
        size_t close = cps.find(U'>', open + 1);
        if (close == std::u32string::npos) break;  // no later "<" can close either
        std::u32string_view inner(cps.data() + open + 1, close - open - 1);
        for (std::u32string_view word : {std::u32string_view(U"object"), std::u32string_view(U"at")}) {
            for (size_t at = inner.find(word); at != std::u32string_view::npos; at = inner.find(word, at + 1)) {
                if (at <= 100 && inner.size() - at - word.size() <= 100) return true;
            }
        }
    }
    return false;
}

namespace {

using qavo::support::truthy;

}  // namespace

PipelineLoader::PipelineLoader(qavo::platform::qavo_datastore::BaseHybridCachePtr cache_data_store)
    : cache_(std::move(cache_data_store)),
      logger_(qavo::platform::qavo_core::LoggerManager().get_logger("PipelineLoader")) {}

void PipelineLoader::add_loader(BaseLoaderPtr loader) {
    if (!loader) throw qavo::support::TypeError("add_loader() needs a loader, got None");
    loaders_.push_back(std::move(loader));
}

std::optional<std::string> PipelineLoader::_get_pipeline_loader_cache_key_prefix(const Kwargs& kwargs) const {
    std::string loaders_part;
    for (size_t i = 0; i < loaders_.size(); ++i) {
        std::optional<std::string> id = loaders_[i]->cache_identifier();
        if (!id) return std::nullopt;
        if (i) loaders_part += "_";
        loaders_part += loaders_[i]->class_name() + ":" + *id;
    }
    std::vector<std::string> names = kwargs.names();
    std::sort(names.begin(), names.end());
    std::string kw = "{";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) kw += ", ";
        kw += pyfmt::repr_str(names[i]) + ": ";
        if (const Value* v = kwargs.find(names[i])) kw += pyfmt::repr(*v);
        else kw += kwargs.find_handle(names[i])->repr;
    }
    kw += "}";
    return loaders_part + "_" + kw;
}

qavo::support::KeywordSpec PipelineLoader::keywords() const {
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
            cache_key = qavo::platform::qavo_datastore::generate_cache_key(source, *prefix);
            try {
                Value cached = cache_->retrieve(cache_key);
                if (truthy(cached)) {
                    logger_->info("Cache found for " + source + " with cache key: " + cache_key);
                    return cached;
                }
            } catch (const std::exception& e) {
                qavo::support::rethrow_if_out_of_memory();
                logger_->info("Failed to retrieve cache for " + source + " with cache key: " + cache_key +
                              " due to " + e.what());
            }
        }
    }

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
    for (const auto& loader : loaders_) current = loader->load(source, std::move(current), kwargs);

    if (cache_ && !cache_key.empty()) {
        logger_->info("Storing cache for " + source + " with cache key: " + cache_key);
        try {
            std::optional<std::int64_t> ttl;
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
