// The encoding of a part of a file that is one-byte text.
#pragma once

#include "support/reading/detail/byte_source.hpp"
#include "support/reading/text_parts.hpp"

namespace qavo::support::text_reading::detail {

/// The encoding of a part [begin, end) of one-byte text (no UTF-16 or UTF-32): UTF-8 when it
/// is, else UTF-8 with its stray bytes replaced where its well-formed characters beyond ASCII
/// outnumber the runs UTF-8 cannot read, else the code page the charset detector is sure of,
/// else cp1252 or Latin-1. `file_utf8`: the whole file is UTF-8 (so a part is, where its ends
/// fall between characters).
Part one_byte_part(const Bytes& in, Range r, bool file_utf8);

}  // namespace qavo::support::text_reading::detail
