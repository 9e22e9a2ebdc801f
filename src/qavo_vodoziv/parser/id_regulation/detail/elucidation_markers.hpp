// The private parts of the elucidation markers: the heading as a scan's text layer may damage it.
#pragma once

#include <string_view>

namespace qavo_vodoziv::parser::id_regulation::detail {

/// The elucidation heading as a scan's text layer may misread it ("PENJEI,ASAN"): a word in
/// capitals close to "PENJELASAN", alone or followed by "ATAS" and the regulation's name.
bool is_misread_explanation_heading(std::string_view stripped);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
