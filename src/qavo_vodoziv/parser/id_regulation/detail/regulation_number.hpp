// The number and year of a regulation where its heading has no number line of its own: the
// slash numbers of its opening, a "NOMOR X TAHUN Y" phrase, and the year they hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qavo_vodoziv::parser::id_regulation::detail {

std::vector<std::string> extract_regulation_number_candidates(std::string_view text);
std::optional<std::string> synthesize_number_year(std::string_view text);
std::pair<std::string, long long> resolve_regulation_number(const std::optional<std::string>& title_number,
                                                            const std::optional<std::string>& header_number,
                                                            const std::vector<std::string>& number_candidates,
                                                            std::string_view full_text);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
