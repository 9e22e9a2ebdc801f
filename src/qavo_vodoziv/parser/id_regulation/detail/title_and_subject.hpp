// The title and subject of a regulation: its heading block as a heading in capitals sets it,
// cleaned, and the file name as the title of last resort.
#pragma once

#include <string>
#include <string_view>

#include "support/regex/pyre.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

/// The heading block: from the first type word ("UNDANG-UNDANG", "PERATURAN", "SURAT EDARAN",
/// "KEPUTUSAN", "INSTRUKSI PRESIDEN") up to the preamble.
const qavo::support::pyre::Pattern& title_heading_re();
std::string truncate_at_first_lowercase_line(std::string_view text);
/// Heading truncation, whitespace folded to single blanks, trailing " :,-" removed, trimmed.
std::string clean_heading(std::string_view text);
/// The subject of an amendment set in capitals that a scan's text layer spotted with a few
/// lower-case letters, cleaned as `clean_heading` does; "" for any other subject.
std::string clean_scanned_subject(std::string_view text);
/// Python's `Path(path).stem`.
std::string path_stem(std::string_view path);

}  // namespace qavo_vodoziv::parser::id_regulation::detail
