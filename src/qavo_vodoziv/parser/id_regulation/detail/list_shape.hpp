// The shape of a flat numbered list: which marker kind a legislation type prefers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/value.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// Marker kind preferred for a legislation type, or nothing.
std::optional<std::string_view> preferred_marker_kind(std::string_view legislation_type);

/// The content texts (`collect_content_texts`) of the elements as the inline sub-point pre-split
/// cuts them, without copying the elements.
std::vector<std::string> presplit_content_texts(const qavo::support::Value& elements);

}  // namespace qavo_vodoziv::parser::id_regulation
