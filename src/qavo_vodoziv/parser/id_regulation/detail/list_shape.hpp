// The private parts of the numbered-list shape: which marker kind a legislation type prefers.
#pragma once

#include <optional>
#include <string_view>

namespace qavo_vodoziv::parser::id_regulation::detail {

/// Marker kind preferred for a legislation type, or nothing.
std::optional<std::string_view> preferred_marker_kind(std::string_view legislation_type);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
