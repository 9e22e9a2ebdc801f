// The private parts of the amendment directive readers: page-foot debris a quoted heading may
// carry.
#pragma once

#include <optional>
#include <string>

#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

/// A subparagraph line whose remainder is punctuation only (a page-foot catchword).
bool is_page_foot_catchword(const qavo::support::pyre::Match& match);
/// An inline heading remainder that is a dot leader (". . .", "...", "…"): a chapter, part or
/// paragraph heading so followed repeats the next page's heading at a page foot.
bool is_dot_leader(const std::optional<std::string>& remainder);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
