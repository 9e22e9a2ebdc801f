// The dates of a regulation: signing and promulgation from its closing formulas (strict, then
// as an old or scanned text writes them), and the effective date its entry-into-force clause names.
#pragma once

#include <optional>
#include <string_view>
#include <tuple>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

using Dates = std::tuple<std::optional<Date>, std::optional<Date>, std::optional<Date>>;

/// The date of a day, an Indonesian month name (old spellings and near misses read) and a year;
/// nothing, with a warning on the module's logger, when it is no calendar date.
std::optional<Date> parse_id_date(std::string_view day, std::string_view month_name, std::string_view year);
/// (signing, promulgation, effective) dates, each searched in `tail` first, then in the whole text.
Dates extract_dates(std::string_view full_text, std::string_view tail);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
