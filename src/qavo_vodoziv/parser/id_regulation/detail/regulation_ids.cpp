// Regulation identifiers and version tags.
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_ids.hpp"

#include "qavo_vodoziv/parser/id_regulation/detail/metadata_windows.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/regulation_number.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

// Only the PERMEN and PERBPJS types take a sub-type, appended after one space to the type's enum
// value. A sub-type that is absent or empty gives the bare value, and so does a sub-type given for
// any other type.
std::string regulation_id_prefix(LegislationType legislation_type, const std::optional<std::string>& sub_type) {
    std::string value(enum_value(legislation_type));
    bool ministry_type = legislation_type == LegislationType::PERMEN || legislation_type == LegislationType::PERBPJS;
    if (ministry_type && sub_type && !sub_type->empty()) return value + " " + *sub_type;
    return value;
}

std::optional<std::string> build_regulation_id(LegislationType legislation_type, std::string_view regulation_number,
                                               long long year, const std::optional<std::string>& sub_type) {
    // A UUD with a known year is named by its year alone. This happens before the unknown-number
    // test, so it holds even when no number was read.
    if (legislation_type == LegislationType::UUD && year != 0) return "UUD " + std::to_string(year);
    // An unknown number, an UNKNOWN type or a year of 0 each give no identifier, so an incomplete
    // one is never built.
    if (regulation_number == UNKNOWN_REGULATION_NUMBER || legislation_type == LegislationType::UNKNOWN || year == 0)
        return std::nullopt;
    std::string prefix = regulation_id_prefix(legislation_type, sub_type);
    // A number that already holds a slash is taken to carry its own year and is used as it stands.
    // A bare number gets the year appended: number "52" and year 2000 give "<prefix> 52/2000".
    if (regulation_number.find('/') != std::string_view::npos) return prefix + " " + std::string(regulation_number);
    return prefix + " " + std::string(regulation_number) + "/" + std::to_string(year);
}

std::optional<std::string> build_version_tag(const std::optional<Date>& effective_date,
                                             const std::optional<Date>& enacted_on,
                                             const std::optional<Date>& signing_date, long long year) {
    // The order of preference is effective date, then promulgation, then signing. The first one
    // present gives the tag as its ISO date.
    for (const auto* d : {&effective_date, &enacted_on, &signing_date})
        if (*d) return (*d)->iso();
    // With no date at all, a non-zero year alone is the tag; a year of 0 gives no tag.
    if (year != 0) return std::to_string(year);
    return std::nullopt;
}

std::optional<std::string> derive_amends_regulation(bool is_amendment, const std::vector<std::string>& number_candidates,
                                                    std::string_view about, std::string_view own_number) {
    if (!is_amendment) return std::nullopt;
    // Candidates are used only when there are at least MIN_CANDIDATES_FOR_AMENDMENT of them. Index
    // 0 is skipped because it is the document's own number.
    if (number_candidates.size() >= MIN_CANDIDATES_FOR_AMENDMENT) {
        // The first candidate is the document's own number; a repeat of it further on is no
        // amended regulation.
        for (size_t i = 1; i < number_candidates.size(); ++i)
            if (number_candidates[i] != own_number) return number_candidates[i];
    }
    // This is reached when there are too few candidates or every later candidate repeats the own
    // number. The subject's "NOMOR X TAHUN Y" phrase is then read instead.
    auto synthesized = synthesize_number_year(about);
    // A subject number that equals the document's own number names the document itself, so no
    // amended regulation is reported.
    if (synthesized && *synthesized == own_number) return std::nullopt;
    return synthesized;
}

std::optional<std::string> qualify_amends_regulation(const std::optional<std::string>& amends_number,
                                                     LegislationType legislation_type,
                                                     const std::optional<std::string>& sub_type) {
    // An absent or empty number, or an UNKNOWN type, gives nothing. Otherwise the result is the
    // same prefix as the document's own identifier, a space and the number.
    if (!amends_number || amends_number->empty() || legislation_type == LegislationType::UNKNOWN) return std::nullopt;
    return regulation_id_prefix(legislation_type, sub_type) + " " + *amends_number;
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
