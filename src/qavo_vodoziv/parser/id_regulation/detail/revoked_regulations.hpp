// The regulations a regulation revokes: the citations before each revocation indicator, within
// the article that holds it or a few lines above it, unless only a provision of them is revoked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qavo_vodoziv::parser::id_regulation::detail {

std::vector<std::string> extract_revoked_regulations(std::string_view text);
std::string build_unstructured_revocation_window(std::string_view preceding);
std::vector<std::string> revoked_ids_in_window(std::string_view window);
bool is_provision_scoped(std::string_view pre_citation);
bool is_provision_scoped_after(std::string_view post_citation);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
