// The code pages a text declares for itself in its first bytes: an XML declaration, an HTML meta
// tag, the same in EBCDIC markup, a Python coding line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/reading/detail/byte_source.hpp"

namespace qavo::support::code_pages {

/// How many of a text's first bytes its declarations are looked for in.
inline constexpr size_t kDeclarationBytes = 4096;

/// The code pages a text declares for itself in its first kDeclarationBytes bytes, in the order
/// they are to be tried (the first that decodes the whole text is its encoding): an XML
/// declaration's `encoding`, then the HTML meta tags' charsets (a `charset` attribute, or the
/// charset of a "content-type" tag's content) in document order, then those of EBCDIC markup
/// (mainframe code pages only), then a Python coding line's. Declarations inside `<!-- -->`
/// comments do not count; a UTF-16 or UTF-32 label in markup is read as UTF-8 and
/// "x-user-defined" as cp1252, as browsers read them; a label naming no code page the detector
/// knows is passed over. Each is named as the detector names it, by the widest form of what it
/// names ("gb2312" and "gbk" as gb18030, "euc-jp" as euc_jis_2004, "shift_jis" as shift_jis_2004),
/// but a Python coding line's Latin-1, named "latin-1": it means Latin-1 itself, where markup's
/// "iso8859-1" means what browsers read it as (cp1252, where that decodes the text).
std::vector<std::string> declared_encodings(std::string_view data);

/// The code page of the detector a charset label names, by the widest form of what it names, as
/// `declared_encodings` names a declaration's; "" for a label that names none.
std::string label_encoding(std::string_view label);

/// The codec (its own name, "latin-1" for Latin-1) that reads the bytes of `r` whose code page
/// is declared as `encoding` (a name of the detector's, or "latin-1" for Latin-1 itself): Shift-JIS
/// as Windows writes it (cp932) and ISO-8859-1 as browsers read it (cp1252) where those decode them, Shift-JIS and EUC-KR in
/// Windows' form where only that form decodes them; nullopt where none of these decodes them.
std::optional<std::string> declared_codec(const text_reading::detail::Bytes& in, text_reading::detail::Range r,
                                          const std::string& encoding);

}  // namespace qavo::support::code_pages
