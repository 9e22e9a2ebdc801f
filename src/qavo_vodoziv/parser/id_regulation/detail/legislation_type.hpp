// The kind of a regulation (its legislation type and, for a ministry's or an agency's regulation,
// its sub-type), read from the heading words before its number, or from a citation's words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

/// A type rule: every keyword must occur; rules are tried in table order.
struct KeywordRule {
    std::vector<std::string> keywords;
    LegislationType type;
};
extern const std::vector<KeywordRule> LEGISLATION_TYPE_KEYWORD_RULES;

std::optional<size_t> find_earliest_keyword_position(const std::vector<std::string>& keywords, std::string_view header);
LegislationType extract_legislation_type(std::string_view regulation_number, std::string_view full_text);
std::optional<std::string> extract_legislation_sub_type(LegislationType legislation_type, std::string_view text);
/// The type a citation's words name ("Peraturan Pemerintah"), wrapped over lines or not.
LegislationType resolve_citation_legislation_type(std::string_view item);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
