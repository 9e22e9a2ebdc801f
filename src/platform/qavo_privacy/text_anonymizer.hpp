// Reversible anonymisation: PII found by an analyzer is replaced by placeholders such as
// "<PERSON_1>", and the mapping from each placeholder back to its value is kept so that the
// text can be restored byte for byte.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/qavo_privacy/text_analyzer.hpp"
#include "support/core/value.hpp"

namespace qavo::platform::qavo_privacy {

using qavo::support::Value;

class TextAnonymizer {
public:
    explicit TextAnonymizer(BaseTextAnalyzerPtr text_analyzer);

    /// The text with every finding replaced by its placeholder. Overlapping findings keep the
    /// one that starts first (the longer one on a tie). One value keeps one placeholder for the
    /// anonymizer's lifetime; a placeholder is never one that already occurs in the text, so a
    /// restore cannot touch text that was there before. UnicodeDecodeError for text that is not
    /// UTF-8; errors of the analyzer propagate.
    std::string anonymize(const std::string& text, const std::string& language = "en",
                          const std::optional<std::vector<std::string>>& entities = std::nullopt);

    /// {entity kind: {placeholder: value}}, kinds and placeholders in first-use order.
    const Value& deanonymizer_mapping() const { return mapping_; }

    /// The text with every placeholder of this anonymizer replaced by its value.
    std::string deanonymize(const std::string& text) const;

private:
    BaseTextAnalyzerPtr analyzer_;
    Value mapping_ = Value::object();
};

/// Replaces, in one left-to-right pass, every occurrence of a key of `mapping` (a map from
/// non-empty placeholder to value) by its value; where several keys start at one position the
/// longest wins, and inserted values are not scanned again. `restored` receives the number of
/// distinct keys that were replaced at least once.
std::string restore_placeholders(const std::string& text, const Value& mapping, size_t* restored = nullptr);

}  // namespace qavo::platform::qavo_privacy
