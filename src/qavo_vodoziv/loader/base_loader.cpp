// Default cache identifier of a loader: its attribute map, rendered setting by setting.
#include "qavo_vodoziv/loader/base_loader.hpp"

#include "qavo_vodoziv/loader/loader_identifier.hpp"

namespace qavo_vodoziv::loader {

std::optional<std::string> BaseLoader::cache_identifier() const {
    Value attrs = attributes();
    std::vector<std::pair<std::string, std::string>> entries;
    if (attrs.is_object()) {
        for (const auto& [name, value] : attrs.items()) {
            if (name == "logger") continue;
            entries.emplace_back(name, stable_value_identifier(value));
        }
    }
    return identifier_map_text(std::move(entries));
}

}  // namespace qavo_vodoziv::loader
