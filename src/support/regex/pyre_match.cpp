// The groups of a match: their text, their code-point and byte offsets, the group closed last,
// and a template filled in with them.
#include <optional>
#include <string>

#include "support/regex/detail/pyre.hpp"

namespace qavo::support::pyre {

using detail::kNpos;

// bytes_ holds a start and an end byte offset for each group, so half its size is the group count
// including group 0, the whole match; any index at or past that raises IndexError before any array
// is read.
size_t Match::checked(size_t index) const {
    if (index >= bytes_.size() / 2) throw IndexError("no such group");
    return index;
}

bool Match::matched(size_t index) const { return bytes_[2 * checked(index)] != kNpos; }

std::string_view Match::group_view(size_t index) const {
    size_t g = checked(index);
    if (bytes_[2 * g] == kNpos) return {};
    // Group offsets count from the start of the searched text while covered_ begins at base_, so
    // subtracting base_ maps into the copy: a group at bytes 10..14 with base_ 8 reads covered_
    // from 2, length 4.
    return std::string_view(covered_).substr(bytes_[2 * g] - base_, bytes_[2 * g + 1] - bytes_[2 * g]);
}

std::string Match::group(size_t index) const { return std::string(group_view(index)); }
std::string Match::group(std::string_view name) const { return group(re_->group_number(name)); }

std::optional<std::string> Match::group_or_none(size_t index) const {
    if (!matched(index)) return std::nullopt;
    return group(index);
}

std::vector<std::optional<std::string>> Match::groups() const {
    std::vector<std::optional<std::string>> out;
    // The loop starts at 1 so the whole match is left out, as in Python.
    for (size_t g = 1; g < bytes_.size() / 2; ++g) out.push_back(group_or_none(g));
    return out;
}

Value Match::groupdict() const {
    Value out = Value::object();
    for (const auto& [name, index] : re_->groupindex()) {
        // An unmatched named group is stored as null rather than "" so it reads as Python's None.
        if (matched(index)) {
            out[name] = group(index);
        } else {
            out[name] = nullptr;
        }
    }
    return out;
}

long long Match::start(size_t index) const { return cps_[2 * checked(index)]; }
long long Match::end(size_t index) const { return cps_[2 * checked(index) + 1]; }
long long Match::start(std::string_view name) const { return start(re_->group_number(name)); }
long long Match::end(std::string_view name) const { return end(re_->group_number(name)); }
size_t Match::start_byte(size_t index) const { return bytes_[2 * checked(index)]; }
size_t Match::end_byte(size_t index) const { return bytes_[2 * checked(index) + 1]; }

std::optional<size_t> Match::lastindex() const {
    // The group closed last: the one ending furthest on; of groups ending together, an
    // enclosing group closes after the groups inside it, and a later group after an earlier one.
    std::optional<size_t> best;
    // encloses climbs parents_ from inner until it reaches 0, which marks a group with no
    // enclosing group.
    auto encloses = [&](size_t outer, size_t inner) {
        for (int p = re_->parents_[inner]; p; p = re_->parents_[p])
            if (static_cast<size_t>(p) == outer) return true;
        return false;
    };
    for (size_t g = 1; g < bytes_.size() / 2; ++g) {
        if (bytes_[2 * g] == kNpos) continue;
        // For ((a)(b)) on "ab", groups 1 and 3 both end at byte 2 and group 2 ends at 1; group 1
        // encloses group 3, so best stays 1.
        if (!best || bytes_[2 * g + 1] > bytes_[2 * *best + 1] ||
            (bytes_[2 * g + 1] == bytes_[2 * *best + 1] && !encloses(*best, g))) {
            best = g;
        }
    }
    return best;
}

std::optional<std::string> Match::lastgroup() const {
    auto index = lastindex();
    if (!index) return std::nullopt;
    // A last group without a name gives nothing.
    for (const auto& [name, g] : re_->groupindex())
        if (g == *index) return name;
    return std::nullopt;
}

std::string Match::expand(std::string_view templ) const {
    // The template is parsed again on every call, so expanding one template for many matches pays
    // that cost each time.
    detail::Template t = detail::parse_template(templ, *re_);
    std::string out;
    detail::expand_into(out, t, *this);
    return out;
}

}  // namespace qavo::support::pyre
