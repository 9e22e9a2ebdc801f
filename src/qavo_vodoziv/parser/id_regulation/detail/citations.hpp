// Citations of other regulations read as regulation identifiers, and the legal bases a
// regulation lists under "Mengingat".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

/// The year of a cited number: the year group when given, else the number's last slash part.
long long get_citation_year(std::string_view number, std::string_view year_group);
/// The identifier a citation match names (groups "type", "number", "year"), or nothing.
std::optional<std::string> resolve_regulation_id_from_citation(const qavo::support::pyre::Match& citation);
/// The identifiers of the legal bases, in order, each once.
std::vector<std::string> extract_legal_bases(std::string_view full_text);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
