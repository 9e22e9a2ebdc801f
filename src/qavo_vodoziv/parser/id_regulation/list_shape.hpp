// The flat numbered lists of circulars, decisions and instructions: the markers that open their
// items, and the shape of a list (its longest ascending run of markers, where its body ends, and
// the preamble lists before it).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"

namespace qavo_vodoziv::parser::id_regulation {

/// The number of a top-level digit point ("12. ..."), or nothing.
std::optional<long long> read_point_marker(std::string_view text);
/// The number of an ordinal-word header (decision clause first, then instruction), or nothing.
std::optional<long long> read_ordinal_marker(std::string_view text);

/// The marker kind a legislation type's items open with, where a list is found without its
/// declaration: decisions and instructions number theirs with ordinal words, circulars with
/// digit points. A type not listed prefers neither.
inline constexpr std::array<std::pair<LegislationType, std::string_view>, 3> PREFERRED_MARKER_KIND{{
    {LegislationType::KEP, utils::id_regulation::ORDINAL_MARKER_KIND},
    {LegislationType::INPRES, utils::id_regulation::ORDINAL_MARKER_KIND},
    {LegislationType::SE, utils::id_regulation::POINT_MARKER_KIND},
}};

/// A marker reader: the number a text's marker gives, or nothing (one of the two above, or a
/// caller's own).
using MarkerReader = std::function<std::optional<long long>(std::string_view)>;

/// Content index of the first marker of the longest ascending run, or nothing below MIN_LIST_RUN.
std::optional<int> find_longest_marker_run(Texts texts, const MarkerReader& read_marker);
/// Content index at which the closing block begins, or the number of texts.
int find_list_body_end(Texts texts);
/// Content index just past the numbered lines of the last leading preamble list block, or 0.
int find_preamble_block_end(Texts texts);

}  // namespace qavo_vodoziv::parser::id_regulation
