#include "platform/qavo_privacy/text_analyzer.hpp"

#include <algorithm>

#include "support/pyre.hpp"

namespace qavo::platform::qavo_privacy {

namespace pyre = qavo::support::pyre;

struct PatternTextAnalyzer::Patterns {
    std::vector<std::pair<std::string, pyre::PatternPtr>> kinds;
};

PatternTextAnalyzer::PatternTextAnalyzer(std::vector<std::string> person_names) : names_(std::move(person_names)) {
    auto p = std::make_shared<Patterns>();
    p->kinds.emplace_back(EMAIL_ADDRESS,
                          pyre::compile(R"((?<![\w.+-])[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}\b)"));
    p->kinds.emplace_back(PHONE_NUMBER,
                          pyre::compile(R"((?<![\w+])(?:\+62[ -]?|0)8\d{2}[ -]?\d{3,4}[ -]?\d{3,5}(?!\d)|)"
                                        R"((?<![\w+])\+\d{1,3}[ -]\d{2,4}[ -]\d{3,4}(?:[ -]\d{2,4})?(?!\d))"));
    p->kinds.emplace_back(ID_NUMBER, pyre::compile(R"((?<!\d)\d{16}(?!\d))"));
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
        pattern->for_each(subject, [&](const pyre::Match& m) {
            if (m.end_byte() > m.start_byte()) out.push_back({kind, m.start_byte(), m.end_byte(), 1.0});
            return true;
        });
    }
    return out;
}

}  // namespace qavo::platform::qavo_privacy
