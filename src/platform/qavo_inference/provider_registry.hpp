// The providers a builder of models knows (embedding, language and speech recognition models):
// a factory per provider name, found from a model id "provider/model".
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "support/core/errors.hpp"

namespace qavo::platform::qavo_inference {

/// Factories by provider name, for use from any thread. `kind` names the models in errors
/// ("Unsupported <kind> provider: ..."), which also name the providers known and `register_with`,
/// the function that adds one.
template <class Factory>
class ProviderRegistry {
public:
    ProviderRegistry(std::string kind, std::string register_with, std::map<std::string, Factory> providers)
        : kind_(std::move(kind)), register_with_(std::move(register_with)), providers_(std::move(providers)) {}

    /// Adds `provider`, or replaces its factory.
    void add(const std::string& provider, Factory factory) {
        std::lock_guard lock(mutex_);
        providers_[provider] = std::move(factory);
    }

    /// Removes `provider`; false when it was not there.
    bool remove(const std::string& provider) {
        std::lock_guard lock(mutex_);
        return providers_.erase(provider) != 0;
    }

    /// The factory of `provider`; an empty one when it is not registered.
    Factory factory(const std::string& provider) const {
        std::lock_guard lock(mutex_);
        const auto it = providers_.find(provider);
        return it == providers_.end() ? Factory() : it->second;
    }

    /// The factory of the provider `model_id` names, and the model's name after the "/".
    /// ValueError for an id that is not "provider/model", or a provider not registered.
    std::pair<Factory, std::string> find(const std::string& model_id) const {
        const auto slash = model_id.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == model_id.size())
            throw support::ValueError("Invalid model_id '" + model_id + "': expected 'provider/model'");
        const std::string provider = model_id.substr(0, slash);
        Factory found = factory(provider);
        if (!found) {
            std::string known;
            {
                std::lock_guard lock(mutex_);
                for (const auto& [name, f] : providers_) known += (known.empty() ? "'" : ", '") + name + "'";
            }
            throw support::ValueError("Unsupported " + kind_ + " provider: " + provider + " (known: " +
                                      (known.empty() ? "none" : known) + "; add one with " + register_with_ + "('" +
                                      provider + "', factory))");
        }
        return {std::move(found), model_id.substr(slash + 1)};
    }

private:
    const std::string kind_;
    const std::string register_with_;
    mutable std::mutex mutex_;
    std::map<std::string, Factory> providers_;
};

}  // namespace qavo::platform::qavo_inference
