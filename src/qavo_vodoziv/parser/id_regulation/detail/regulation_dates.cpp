// The signing, promulgation and effective dates of a regulation.
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_dates.hpp"

#include <map>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/own_heading.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/json/pyfmt.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = qavo_vodoziv::utils::id_regulation;

namespace {

// The metadata extractor's logger: the date reader's warning is the module's only message.
const qavo::platform::qavo_core::LoggerPtr& logger() {
    static const auto log =
        qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.parser.id_regulation.metadata_extractor");
    return log;
}

// A month as a date line writes it: the vocabulary's name, an old spelling ("Nopember",
// "Pebruari", "Djanuari"), or a name a scan or a typist damaged ("Marct", "Jarruari", "Agutus")
// that is close to one month only.
std::optional<int> read_month_name(std::string_view word) {
    std::string lower = text::lower(word);
    if (auto month = voc::month_number(lower)) return month;
    static const std::vector<std::pair<std::string, int>> kOldSpellings = {
        {"djanuari", 1}, {"pebruari", 2}, {"djuni", 6}, {"djuli", 7}, {"nopember", 11}};
    for (const auto& [old, month] : kOldSpellings)
        if (lower == old) return month;
    if (text::length(lower) < 4) return std::nullopt;
    double best = 0, second = 0;
    int best_month = 0;
    for (const auto& [name, month] : voc::MONTH_ID) {
        double ratio = voc::similarity_ratio(lower, name);
        if (ratio > best) {
            second = best;
            best = ratio;
            best_month = month;
        } else if (ratio > second) {
            second = ratio;
        }
    }
    if (best >= 0.75 && best - second >= 0.15) return best_month;
    return std::nullopt;
}

}  // namespace

std::optional<Date> parse_id_date(std::string_view day, std::string_view month_name, std::string_view year) {
    auto month = read_month_name(month_name);
    if (!month) return std::nullopt;
    long long y = voc::parse_decimal(year), d = voc::parse_decimal(day);
    if (auto date = Date::make(y, *month, d)) return date;
    std::string error = (y < 1 || y > 9999) ? "year " + std::to_string(y) + " is out of range"
                                            : std::string("day is out of range for month");
    logger()->log(qavo::platform::qavo_core::LogLevel::Warning,
                  qavo::support::pyfmt::format("Failed to parse date_id (day=%s, month_name=%s, year=%s): %s",
                                               {std::string(day), std::string(month_name), std::string(year), error}),
                  "ValueError: " + error);
    return std::nullopt;
}

namespace {

std::optional<re::Match> search_tail_then_full(const re::Pattern& pattern, const re::Text& tail,
                                               const re::Text& full) {
    if (auto m = pattern.search(tail)) return m;
    return pattern.search(full);
}

std::optional<Date> date_of(const re::Match& m) { return parse_id_date(m.group_view(1), m.group_view(2), m.group_view(3)); }

// A closing formula as an old or scanned text writes it, tried where the strict formulas find
// nothing: the place may be left out ("Diundangkan pada tanggal ..."), the verb split by the scan
// ("Ditetapka n"), "di" glued to the place ("diJakarta"), colons set after the words ("Ditetapkan
// : di Jakarta", "Pada tanggal : 22 November 2000"), the year glued to the month ("Januari2024"),
// day and year read with a scan's digit confusions ("L9", "2O2l"), or the date written in figures
// ("30-12-2025").
const re::Pattern& lenient_formula_re(std::string_view verb) {
    static const std::map<std::string, re::PatternPtr, std::less<>> patterns = [] {
        std::map<std::string, re::PatternPtr, std::less<>> out;
        for (std::string v : {"Ditetapkan", "Disahkan", "Dikeluarkan", "Diundangkan"}) {
            std::string split_verb = v.substr(0, v.size() - 1) + "[ \\t]?" + v.back();
            out[v] = re::compile(split_verb + R"((?:\s*:?\s*di(?:\s+|(?=[A-Z]))(?!pada\s)[\s\S]{0,200}?|\s+))" +
                                     R"(pada\s+tanggal\s*:?\s*(?:([0-9OoIiLl|!]{1,2})\s*([A-Za-z]+)\s*([0-9OoIiLlT|!]{4})(?![0-9A-Za-z]))" +
                                     R"(|(\d{1,2})[-./](\d{1,2})[-./](\d{4})\b))",
                                 re::IGNORECASE);
        }
        return out;
    }();
    return *patterns.find(verb)->second;
}

std::optional<Date> lenient_date_of(const re::Match& m) {
    if (m.matched(4)) {
        auto day = voc::parse_decimal(m.group_view(4)), month = voc::parse_decimal(m.group_view(5));
        return Date::make(voc::parse_decimal(m.group_view(6)), static_cast<int>(month), day);
    }
    auto year = repaired_year(m.group_view(3));
    std::string day = m.group(1);
    for (char& c : day) c = (c == 'O' || c == 'o') ? '0' : (c == 'I' || c == 'i' || c == 'L' || c == 'l' || c == '|' || c == '!') ? '1' : c;
    if (!year || day.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return parse_id_date(day, m.group_view(2), std::to_string(*year));
}

}  // namespace

Dates extract_dates(std::string_view full_text, std::string_view tail_text) {
    re::Text full(full_text), tail(tail_text);
    std::optional<Date> signing, enacted, effective;
    bool signing_formula = false;
    for (const re::LazyPattern* p : {&voc::DITETAPKAN_RE, &voc::DISAHKAN_RE, &voc::ISSUANCE_RE}) {
        if (auto m = search_tail_then_full(**p, tail, full)) {
            signing = date_of(*m);
            signing_formula = true;
            break;
        }
    }
    if (!signing_formula) {
        for (const char* verb : {"Ditetapkan", "Disahkan", "Dikeluarkan"}) {
            if (auto m = search_tail_then_full(lenient_formula_re(verb), tail, full)) {
                signing = lenient_date_of(*m);
                break;
            }
        }
    }
    if (auto m = search_tail_then_full(*voc::DIUNDANGKAN_RE, tail, full)) {
        enacted = date_of(*m);
    } else if (auto lenient = search_tail_then_full(lenient_formula_re("Diundangkan"), tail, full)) {
        enacted = lenient_date_of(*lenient);
    }

    auto clauses = [&](const re::Text& t) { return voc::EFFECTIVE_DATE_RE->finditer(t); };
    auto strong = [](std::vector<re::Match> all) {
        std::vector<re::Match> out;
        for (auto& m : all)
            if (!m.matched(voc::EFFECTIVE_DATE_ESTABLISHED_INDEX + 1)) out.push_back(std::move(m));
        return out;
    };
    std::vector<re::Match> tail_clauses = clauses(tail), full_clauses = clauses(full);
    std::vector<re::Match> chosen = strong(tail_clauses);
    if (chosen.empty()) chosen = strong(full_clauses);
    if (chosen.empty()) chosen = tail_clauses;
    if (chosen.empty()) chosen = full_clauses;
    if (!chosen.empty()) {
        const re::Match& clause = chosen.back();
        if (clause.matched(voc::EFFECTIVE_DATE_ESTABLISHED_INDEX + 1)) {
            effective = signing;
        } else if (clause.matched(4)) {
            effective = enacted;
        } else {
            effective = date_of(clause);
        }
    }
    return {signing, enacted, effective};
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
