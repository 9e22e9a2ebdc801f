// The scan windows and limits of the regulation metadata steps, in characters (code points)
// unless a name says otherwise.
#pragma once

#include <cstddef>

namespace qavo_vodoziv::parser::id_regulation::detail {

inline constexpr long long TITLE_SCAN_WINDOW = 3000;
inline constexpr long long NUMBER_SCAN_WINDOW = 10000;
inline constexpr long long HEADER_NUMBER_WINDOW = 1000;
inline constexpr long long TAIL_SCAN_WINDOW = 5000;
inline constexpr long long HEADER_SCAN_WINDOW = 2000;
inline constexpr long long SUB_TYPE_MAX_LENGTH = 80;
inline constexpr long long YEAR_SCAN_WINDOW = 500;
inline constexpr size_t MIN_CANDIDATES_FOR_AMENDMENT = 2;
inline constexpr long long AMENDMENT_CITATION_WINDOW = 160;
inline constexpr size_t UNSTRUCTURED_WINDOW_MAX_LINES = 6;

}  // namespace qavo_vodoziv::parser::id_regulation::detail
