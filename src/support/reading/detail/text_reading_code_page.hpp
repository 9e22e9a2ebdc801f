// The encoding of a part of a file that is one-byte text.
#pragma once

#include <vector>

#include "support/reading/detail/byte_source.hpp"
#include "support/reading/text_parts.hpp"

namespace qavo::support::text_reading::detail {

/// The encodings of a part [begin, end) of one-byte text (no UTF-16 or UTF-32): UTF-8 when it
/// is, else UTF-8 with its stray bytes replaced where its well-formed characters beyond ASCII
/// outnumber the runs UTF-8 cannot read, else the encoding it declares, else, where it holds
/// UTF-8 beside text in a code page, UTF-8 and that code page each for the lines it holds
/// (two parts) or the one of the two that garbles least, else the code page the charset detector
/// ranks first, else cp1252 or Latin-1. `file_utf8`: the whole file is UTF-8 (so a part is,
/// where its ends fall between characters).
std::vector<Part> one_byte_parts(const Bytes& in, Range r, bool file_utf8);

}  // namespace qavo::support::text_reading::detail
