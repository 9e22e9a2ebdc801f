// The identifiers of a regulation ("PP 52/2000", "UU 11/2008"), its version tag, and
// the identifier of the regulation an amending one changes when no directive names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

std::string regulation_id_prefix(LegislationType legislation_type, const std::optional<std::string>& sub_type = {});
std::optional<std::string> build_regulation_id(LegislationType legislation_type, std::string_view regulation_number,
                                               long long year, const std::optional<std::string>& sub_type = {});
std::optional<std::string> build_version_tag(const std::optional<Date>& effective_date,
                                             const std::optional<Date>& enacted_on,
                                             const std::optional<Date>& signing_date, long long year);
/// The bare number of the regulation an amending document changes; candidates and a subject
/// number equal to the document's own number are passed over.
std::optional<std::string> derive_amends_regulation(bool is_amendment, const std::vector<std::string>& number_candidates,
                                                    std::string_view about, std::string_view own_number = {});
std::optional<std::string> qualify_amends_regulation(const std::optional<std::string>& amends_number,
                                                     LegislationType legislation_type,
                                                     const std::optional<std::string>& sub_type = {});

}  // namespace qavo_vodoziv::parser::id_regulation::detail
