// The keyword arguments an operation reads (see keywords.hpp).
#include "support/kwargs/keywords.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "support/core/errors.hpp"
#include "support/json/pyfmt.hpp"

namespace qavo::support {

KeywordSpec::KeywordSpec(std::initializer_list<KeywordParam> params) {
    for (const auto& p : params) add(p);
}

KeywordSpec KeywordSpec::any() {
    KeywordSpec spec;
    spec.open_ = true;
    return spec;
}

const KeywordParam* KeywordSpec::find(std::string_view name) const {
    for (const auto& p : params_)
        if (p.name == name) return &p;
    return nullptr;
}

KeywordSpec& KeywordSpec::add(KeywordParam param) {
    if (find(param.name) == nullptr) params_.push_back(std::move(param));
    return *this;
}

KeywordSpec& KeywordSpec::add(const KeywordSpec& other) {
    for (const auto& p : other.params_) add(p);
    open_ = open_ || other.open_;
    return *this;
}

namespace {

// Python's own weights: a letter changed, added or dropped costs two, a change of case alone one.
constexpr std::size_t kMoveCost = 2;
constexpr std::size_t kCaseCost = 1;
constexpr std::size_t kMaxStringSize = 40;

std::size_t substitution_cost(char a, char b) {
    if ((a & 31) != (b & 31)) return kMoveCost;
    if (a == b) return 0;
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + ('a' - 'A'));
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + ('a' - 'A'));
    return a == b ? kCaseCost : kMoveCost;
}

/// The weighted edit distance of `a` and `b`, or `max_cost + 1` once it must exceed `max_cost`.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t max_cost) {
    while (!a.empty() && !b.empty() && a.front() == b.front()) a.remove_prefix(1), b.remove_prefix(1);
    while (!a.empty() && !b.empty() && a.back() == b.back()) a.remove_suffix(1), b.remove_suffix(1);
    if (a.empty() || b.empty()) return (a.size() + b.size()) * kMoveCost;
    if (a.size() > kMaxStringSize || b.size() > kMaxStringSize) return max_cost + 1;
    if (b.size() < a.size()) std::swap(a, b);
    if ((b.size() - a.size()) * kMoveCost > max_cost) return max_cost + 1;
    std::size_t row[kMaxStringSize];
    for (std::size_t i = 0, cost = kMoveCost; i < a.size(); ++i, cost += kMoveCost) row[i] = cost;
    std::size_t result = 0;
    for (std::size_t bi = 0; bi < b.size(); ++bi) {
        std::size_t distance = result = bi * kMoveCost;
        std::size_t minimum = std::numeric_limits<std::size_t>::max();
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::size_t substitute = distance + substitution_cost(b[bi], a[i]);
            distance = row[i];
            const std::size_t insert_delete = std::min(result, distance) + kMoveCost;
            result = std::min(insert_delete, substitute);
            row[i] = result;
            minimum = std::min(minimum, result);
        }
        if (minimum > max_cost) return max_cost + 1;
    }
    return result;
}

}  // namespace

namespace {

/// The words of a name: its parts between underscores, empty ones left out.
std::vector<std::string_view> words_of(std::string_view name) {
    std::vector<std::string_view> out;
    while (!name.empty()) {
        const size_t end = std::min(name.find('_'), name.size());
        if (end > 0) out.push_back(name.substr(0, end));
        name.remove_prefix(std::min(end + 1, name.size()));
    }
    return out;
}

/// True when the words of `candidate` hold every word of `name`, in a row, and more besides.
bool holds_words_of(std::string_view candidate, std::string_view name) {
    const std::vector<std::string_view> inner = words_of(name), outer = words_of(candidate);
    if (inner.empty() || outer.size() <= inner.size()) return false;
    for (size_t at = 0; at + inner.size() <= outer.size(); ++at)
        if (std::equal(inner.begin(), inner.end(), outer.begin() + static_cast<std::ptrdiff_t>(at))) return true;
    return false;
}

}  // namespace

std::string nearest_name(std::string_view name, const std::vector<std::string>& candidates) {
    const std::string* best = nullptr;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (const auto& candidate : candidates) {
        if (candidate == name) continue;
        // No more than a third of the letters involved may change; a nearer one found earlier wins.
        std::size_t max_distance = (name.size() + candidate.size() + 3) * kMoveCost / 6;
        max_distance = std::min(max_distance, best_distance - 1);
        const std::size_t distance = edit_distance(name, candidate, max_distance);
        if (distance > max_distance) continue;
        if (best == nullptr || distance < best_distance) {
            best = &candidate;
            best_distance = distance;
        }
    }
    if (best != nullptr) return *best;
    // A name that says part of what a keyword says ("chunk_size" of "text_chunk_size").
    for (const auto& candidate : candidates)
        if (holds_words_of(candidate, name)) return candidate;
    return std::string();
}

namespace {

/// " Did you mean 'x'?" for the keyword of `spec` that `name` is an alias of (its hint), else for
/// the name of `spec` nearest to `name`, or nothing.
std::string suggestion(std::string_view name, const KeywordSpec& spec) {
    for (const auto& p : spec.params())
        for (const auto& alias : p.aliases)
            if (alias == name) return ". Did you mean " + (p.alias_hint.empty() ? "'" + p.name + "'" : p.alias_hint) + "?";
    std::vector<std::string> names;
    names.reserve(spec.params().size());
    for (const auto& p : spec.params()) names.push_back(p.name);
    std::string near = nearest_name(name, names);
    return near.empty() ? std::string() : ". Did you mean '" + near + "'?";
}

}  // namespace

std::string unexpected_keyword_message(std::string_view callable, std::string_view name, const KeywordSpec& spec) {
    return std::string(callable) + "() got an unexpected keyword argument '" + std::string(name) + "'" +
           suggestion(name, spec);
}

std::string unread_keyword_message(std::string_view callable, std::string_view name, const KeywordSpec& spec,
                                   bool of_stages) {
    return std::string(callable) + "() got a keyword argument '" + std::string(name) + "' that " +
           (of_stages ? "none of its stages reads" : "it does not read") + suggestion(name, spec);
}

std::vector<std::string> unread_keywords(const Kwargs& kwargs, const KeywordSpec& spec) {
    std::vector<std::string> out;
    if (spec.open()) return out;
    for (const auto& name : kwargs.names())
        if (spec.find(name) == nullptr) out.push_back(name);
    return out;
}

void check_keywords(const Kwargs& kwargs, const KeywordSpec& spec, std::string_view callable) {
    if (spec.open()) return;
    for (const auto& name : kwargs.names())
        if (spec.find(name) == nullptr) throw TypeError(unexpected_keyword_message(callable, name, spec));
}

}  // namespace qavo::support
