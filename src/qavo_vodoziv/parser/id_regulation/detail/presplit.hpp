// The private part of the pre-splits: the content texts a circular's tagging reads ahead in.
#pragma once

#include <string>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

/// The content texts (`collect_content_texts`) of the elements as the inline sub-point pre-split
/// (`presplit_official_memorandum_inline_sub_points`) cuts them, without copying the elements.
std::vector<std::string> presplit_content_texts(const Value& elements);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
