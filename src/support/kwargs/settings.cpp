// The settings a class is built from (see settings.hpp).
#include "support/kwargs/settings.hpp"

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo::support {

std::string Setting::default_text() const {
    // Text in `shown` takes precedence over the repr of the default; with neither, the text is
    // empty, which in KeywordParam marks a required keyword.
    if (!shown.empty()) return shown;
    return default_value ? pyfmt::repr(*default_value) : std::string();
}

const Setting* Settings::find(std::string_view name) const {
    // Linear search; the first setting with the name wins.
    for (const auto& s : items_)
        if (s.name == name) return &s;
    return nullptr;
}

KeywordSpec Settings::spec() const {
    KeywordSpec out;
    // Every setting becomes a keyword the operation reads; since add keeps the first declaration,
    // a repeated name keeps its first setting.
    for (const auto& s : items_) out.add({s.name, s.type, s.default_text(), s.help, true, s.aliases, s.alias_hint});
    return out;
}

Settings settings_of(const Value& defaults, const std::vector<std::pair<std::string, std::string>>& types,
                     const std::vector<std::pair<std::string, std::string>>& named) {
    auto find = [](const auto& pairs, const std::string& name) -> const std::string* {
        for (const auto& [key, text] : pairs)
            if (key == name) return &text;
        return nullptr;
    };
    std::vector<Setting> out;
    // Settings follow the item order of `defaults`; entries of `types` or `named` whose name is
    // not in `defaults` are ignored.
    for (const auto& [name, value] : defaults.items()) {
        const std::string* type = find(types, name);
        if (type == nullptr) throw RuntimeError("settings_of: no type for " + name);
        const std::string* shown = find(named, name);
        // With no entry in `named`, `shown` stays empty, so default_text shows the repr of the
        // default value.
        out.push_back({name, *type, value, {}, shown != nullptr ? *shown : std::string()});
    }
    return Settings(std::move(out));
}

}  // namespace qavo::support
