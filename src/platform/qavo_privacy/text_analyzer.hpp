// Text analyzers find personally identifiable information (PII) in a text; the anonymizer
// replaces what they find. A remote named-entity service sits behind an analyzer the caller
// builds; `PatternTextAnalyzer` is a deterministic one for tests and local use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qavo::platform::qavo_privacy {

/// One finding: the entity kind and its UTF-8 byte span [start, end) in the analysed text.
struct RecognizerResult {
    std::string entity_type;
    size_t start = 0;
    size_t end = 0;
    double score = 1.0;
};

/// Entity kinds the pattern analyzer knows.
inline const std::string EMAIL_ADDRESS = "EMAIL_ADDRESS";
inline const std::string PHONE_NUMBER = "PHONE_NUMBER";
inline const std::string ID_NUMBER = "ID_NUMBER";
inline const std::string ACCOUNT_NUMBER = "ACCOUNT_NUMBER";
inline const std::string PERSON = "PERSON";

/// Finds PII. Implementations must allow concurrent calls.
class BaseTextAnalyzer {
public:
    virtual ~BaseTextAnalyzer() = default;
    /// Findings in `text`; only the kinds in `entities` when given. Spans may overlap.
    virtual std::vector<RecognizerResult> analyze(const std::string& text, const std::string& language,
                                                  const std::optional<std::vector<std::string>>& entities) const = 0;
};

using BaseTextAnalyzerPtr = std::shared_ptr<const BaseTextAnalyzer>;

/// Deterministic patterns: e-mail addresses, phone numbers (Indonesian mobile numbers and
/// landlines with their area code, "+" country forms), 16-digit identity numbers bare or in
/// groups, bank account numbers (8 to 20 digits, bare or in groups) after a word naming an
/// account, and person names from a given list (whole words, case-sensitive).
class PatternTextAnalyzer : public BaseTextAnalyzer {
public:
    explicit PatternTextAnalyzer(std::vector<std::string> person_names = {});
    /// The names found as persons, as given.
    const std::vector<std::string>& person_names() const { return names_; }
    std::vector<RecognizerResult> analyze(const std::string& text, const std::string& language,
                                          const std::optional<std::vector<std::string>>& entities) const override;

private:
    std::vector<std::string> names_;
    struct Patterns;
    std::shared_ptr<const Patterns> patterns_;
};

}  // namespace qavo::platform::qavo_privacy
