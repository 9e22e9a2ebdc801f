// Text analyzers that find personally identifiable information in a text (see text_analyzer.hpp).
#include "platform/qavo_privacy/text_analyzer.hpp"

#include <algorithm>

#include "support/regex/pyre.hpp"

namespace qavo::platform::qavo_privacy {

namespace pyre = qavo::support::pyre;

struct PatternTextAnalyzer::Patterns {
    std::vector<std::pair<std::string, pyre::PatternPtr>> kinds;
};

PatternTextAnalyzer::PatternTextAnalyzer(std::vector<std::string> person_names) : names_(std::move(person_names)) {
    auto p = std::make_shared<Patterns>();
    p->kinds.emplace_back(EMAIL_ADDRESS,
                          pyre::compile(R"((?<![\w.+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)"));
    // Mobile numbers (08xx, +62 8xx), landlines with their area code ((021) 555-1234,
    // 0274 512345, +62 21 5550 1234) and other "+" country forms.
    p->kinds.emplace_back(PHONE_NUMBER,
                          pyre::compile(R"((?<![\w+])(?:\+62[ -]?|0)8\d{2}[ -]?\d{3,4}[ -]?\d{3,5}(?!\d)|)"
                                        R"((?<![\w+(])(?:\(0[2-7]\d{1,2}\)|0[2-7]\d{1,2}|\+62[ -]?\(?[2-7]\d{1,2}\)?)[ -]?\d{3,4}[ -]?\d{3,5}(?!\d)|)"
                                        R"((?<![\w+])\+\d{1,3}[ -]\d{2,4}[ -]\d{3,4}(?:[ -]\d{2,4})?(?!\d))"));
    // The 16-digit identity number (NIK), bare or written in groups: 3171 0123 4567 8901,
    // 31.71.01.234567.0001, 317101-234567-8901.
    p->kinds.emplace_back(ID_NUMBER, pyre::compile(R"((?<![\d.-])(?:\d{16}|\d{4}([ .-])\d{4}\1\d{4}\1\d{4}|)"
                                                   R"(\d{2}\.\d{2}\.\d{2}\.\d{6}\.\d{4}|\d{6}([ .-])\d{6}\2\d{4})(?![\d]|[.-]\d))"));
    // Bank account numbers: 8 to 20 digits, bare or in groups, after a word that names an
    // account ("rekening", "no. rek.", "account", "acc", "norek", "VA").
    p->kinds.emplace_back(ACCOUNT_NUMBER,
                          pyre::compile(R"((?i:\b(?:rekening|rek|norek|account|acct|acc|va)\b)[^\d\n]{0,20}?)"
                                        R"((?P<pii>(?<!\d)\d(?:[ .-]?\d){7,19})(?![\d]|[.-]\d))"));
    std::vector<std::string> sorted = names_;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string alternation;
    for (const auto& n : sorted) {
        if (n.empty()) continue;
        if (!alternation.empty()) alternation += "|";
        alternation += pyre::escape(n);
    }
    if (!alternation.empty()) p->kinds.emplace_back(PERSON, pyre::compile("\\b(?:" + alternation + ")\\b"));
    patterns_ = std::move(p);
}

std::vector<RecognizerResult> PatternTextAnalyzer::analyze(
    const std::string& text, const std::string&, const std::optional<std::vector<std::string>>& entities) const {
    std::vector<RecognizerResult> out;
    pyre::Text subject(text);
    for (const auto& [kind, pattern] : patterns_->kinds) {
        if (entities && std::find(entities->begin(), entities->end(), kind) == entities->end()) continue;
        const bool has_part = kind == ACCOUNT_NUMBER;
        pattern->for_each(subject, [&, &kind = kind](const pyre::Match& m) {
            // A pattern that needs context marks the PII itself as its first group ("pii").
            const size_t start = has_part ? m.start_byte(1) : m.start_byte();
            const size_t end = has_part ? m.end_byte(1) : m.end_byte();
            if (end > start) out.push_back({kind, start, end, 1.0});
            return true;
        });
    }
    return out;
}

}  // namespace qavo::platform::qavo_privacy
