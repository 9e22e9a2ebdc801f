// The settings a class is built from, declared once: each one's name, its type as a Python caller
// writes it, its default and a few words of help. Callers compare given names with it, and the
// Python binding makes the constructor's parameters, signature, help and type stubs from it.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/value.hpp"
#include "support/kwargs/keywords.hpp"

namespace qavo::support {

/// One setting of a constructor. `default_value` is the value a caller who leaves it out gets
/// (none for a required setting); `shown` is the default as Python source where the value does
/// not say it (the constant that names it, "DEFAULT_MODEL_ID"), or where no value stands for it.
struct Setting {
    std::string name;
    std::string type = "Any";
    std::optional<Value> default_value = Value();
    std::string help = {};
    std::string shown = {};
    /// Names callers write for what this setting does that no nearness of spelling leads to,
    /// and the hint a misspelt keyword's message then gives (see KeywordParam).
    std::vector<std::string> aliases = {};
    std::string alias_hint = {};

    bool required() const { return !default_value && shown.empty(); }
    /// The default as Python source: `shown`, else the value's repr (empty when required).
    std::string default_text() const;
};

/// The default of a setting a caller must give.
inline constexpr std::nullopt_t kRequired = std::nullopt;

/// The settings of one constructor, in the order a caller may give them by position (up to the
/// first keyword-only one).
class Settings {
public:
    Settings() = default;
    Settings(std::initializer_list<Setting> settings) : items_(settings) {}
    explicit Settings(std::vector<Setting> settings) : items_(std::move(settings)) {}

    /// Marks the settings from position `from` on keyword-only (every one by default).
    Settings& keyword_only(size_t from = 0) {
        keyword_only_from_ = from;
        return *this;
    }
    /// True when setting `index` is given by keyword only.
    bool is_keyword_only(size_t index) const { return index >= keyword_only_from_; }
    /// True when every setting is given by keyword only.
    bool is_keyword_only() const { return keyword_only_from_ == 0; }
    size_t keyword_only_from() const { return keyword_only_from_; }
    /// Marks the constructor as taking any other keyword too (a record's extra fields).
    Settings& with_others() {
        with_others_ = true;
        return *this;
    }
    bool takes_others() const { return with_others_; }
    const std::vector<Setting>& items() const { return items_; }
    size_t size() const { return items_.size(); }
    const Setting* find(std::string_view name) const;
    /// The names as keywords (for the nearest-name hint of a misspelt one).
    KeywordSpec spec() const;

private:
    std::vector<Setting> items_;
    size_t keyword_only_from_ = static_cast<size_t>(-1);
    bool with_others_ = false;
};

/// The settings of a constructor that keeps them in `defaults` (name to default, in the order a
/// caller may give them): each typed as `types` says, and shown by the name `named` gives it
/// (the constant a long default is) where there is one.
Settings settings_of(const Value& defaults, const std::vector<std::pair<std::string, std::string>>& types,
                     const std::vector<std::pair<std::string, std::string>>& named = {});

}  // namespace qavo::support
