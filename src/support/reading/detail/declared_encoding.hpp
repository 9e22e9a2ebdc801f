// The code pages a text declares for itself in its first bytes: an XML declaration, an HTML meta
// tag, the same in EBCDIC markup, a Python coding line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace qavo::support::code_pages
