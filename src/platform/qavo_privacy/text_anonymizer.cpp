// Reversible anonymisation of the PII an analyzer finds (see text_anonymizer.hpp).
#include "platform/qavo_privacy/text_anonymizer.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "support/core/errors.hpp"
#include "support/text/text.hpp"

namespace qavo::platform::qavo_privacy {

// Runs the analyzer, keeps non-overlapping findings and replaces each with a placeholder recorded
// in mapping_ under its entity kind. mapping_ persists across anonymize calls, so a value seen
// again reuses its placeholder. deanonymize flattens that mapping and passes it to
// restore_placeholders, a single-pass, longest-match replacer that also works with any caller's
// mapping. The constructor rejects a null analyzer.
TextAnonymizer::TextAnonymizer(BaseTextAnalyzerPtr text_analyzer) : analyzer_(std::move(text_analyzer)) {
    if (!analyzer_) throw qavo::support::ValueError("TextAnonymizer needs a text analyzer");
}

std::string TextAnonymizer::anonymize(const std::string& text, const std::string& language,
                                      const std::optional<std::vector<std::string>>& entities) {
    qavo::support::text::check_utf8(text);
    std::vector<RecognizerResult> found = analyzer_->analyze(text, language, entities);
    // Findings are ordered by start, longer first on a tie, so of [5,10) and [5,8) the first is
    // kept and the second fails the `r.start < pos` check below.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        if (a.start != b.start) return a.start < b.start;
        return (a.end - a.start) > (b.end - b.start);
    });
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (const auto& r : found) {
        // Spans past the end of the text or empty spans are dropped as well.
        if (r.start < pos || r.end > text.size() || r.end <= r.start) continue;  // overlaps a kept finding
        const std::string value = text.substr(r.start, r.end - r.start);
        // operator[] inserts a null entry for a new kind, which is turned into a map before it is
        // searched.
        Value& kind = mapping_[r.entity_type];
        if (kind.is_null()) kind = Value::object();
        std::string placeholder;
        // Reuse is found by a linear scan of the kind's values, so "Budi" seen twice maps to one
        // placeholder.
        for (auto& [ph, v] : kind.items())
            if (v.get_ref<const std::string&>() == value) {
                placeholder = ph;
                break;
            }
        if (placeholder.empty()) {
            // Numbers continue after the kind's existing placeholders and skip any that the
            // text already holds, so restoring never rewrites original text.
            for (size_t n = kind.size() + 1;; ++n) {
                placeholder = "<" + r.entity_type + "_" + std::to_string(n) + ">";
                if (!kind.contains(placeholder) && text.find(placeholder) == std::string::npos) break;
            }
            kind[placeholder] = value;
        }
        // Copies the untouched bytes between the previous kept finding and this one.
        out.append(text, pos, r.start - pos);
        out += placeholder;
        pos = r.end;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string TextAnonymizer::deanonymize(const std::string& text) const {
    Value flat = Value::object();
    for (auto& [kind, inner] : mapping_.items())
        for (auto& [ph, v] : inner.items()) flat[ph] = v;
    return restore_placeholders(text, flat);
}

std::string restore_placeholders(const std::string& text, const Value& mapping, size_t* restored) {
    // The count is reset first so the early return below reports zero.
    if (restored) *restored = 0;
    // A non-map or empty mapping returns the text unchanged, without validating anything.
    if (!mapping.is_object() || mapping.empty()) return text;
    // Keys bucketed by their first byte, longest first, so each position tries few keys.
    std::unordered_map<unsigned char, std::vector<std::pair<std::string_view, const std::string*>>> by_first;
    for (auto& [key, value] : mapping.items()) {
        if (key.empty() || !value.is_string())
            throw qavo::support::ValueError("a placeholder mapping needs non-empty keys and string values");
        // The stored pointers refer into `mapping`, which must stay alive and unchanged for the
        // rest of this call.
        by_first[static_cast<unsigned char>(key[0])].emplace_back(key, &value.get_ref<const std::string&>());
    }
    // Longest keys come first in each bucket, so with keys "ab" and "abc" the text "abcd" becomes
    // the value of "abc" followed by "d".
    for (auto& [c, keys] : by_first)
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::set<std::string_view> used;
    std::string out;
    out.reserve(text.size());
    size_t i = 0, copied = 0;
    std::string_view view(text);
    while (i < text.size()) {
        auto it = by_first.find(static_cast<unsigned char>(text[i]));
        bool hit = false;
        if (it != by_first.end()) {
            for (const auto& [key, value] : it->second) {
                // substr clamps at the end of the text, so a key that runs past the end simply
                // does not match.
                if (view.substr(i, key.size()) == key) {
                    out.append(text, copied, i - copied);
                    out += *value;
                    used.insert(key);
                    // Jumping past the key means the inserted value is never scanned again;
                    // `copied` marks where unflushed original text begins.
                    i += key.size();
                    copied = i;
                    hit = true;
                    break;
                }
            }
        }
        if (!hit) ++i;
    }
    out.append(text, copied, std::string::npos);
    // `used` is a set, so a key replaced several times counts once.
    if (restored) *restored = used.size();
    return out;
}

}  // namespace qavo::platform::qavo_privacy
