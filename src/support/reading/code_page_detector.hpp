// The code page of text that is not UTF-8: the encodings whose escapes say what they are
// (ISO-2022, HZ, UTF-7), and the code pages ranked by how the byte pairs of their languages'
// text fit the bytes, as chardet 7.7 ranks them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavo::support::code_pages {

/// A code page the bytes may be text in: its Python codec name, how well its text fits them (a
/// cosine, about 0 to 1; an East Asian code page whose multi-byte characters cover the bytes
/// may score up to 2), and the language whose text fits best.
struct Ranked {
    std::string encoding;
    double confidence = 0;
    std::string language;
    bool operator==(const Ranked&) const = default;
};

/// The encoding of bytes written in one that switches by escapes: ISO-2022-JP and its
/// variants, or ISO-2022-KR, by their designations (ESC $ B, ESC $ ) C, ...); HZ by regions
/// "~{" ... "~}" of GB2312 pairs; UTF-7 by shifted runs "+...-" of UTF-16 in base 64. Only
/// where the bytes decode in it throughout. Nullopt where none is.
std::optional<std::string> escape_encoding(std::string_view data);

/// The code pages that decode `data` (at most the first 200,000 bytes of a text; `truncated`
/// where the text goes on beyond them), most likely first. Never empty: where no code page
/// decodes them, cp1252 alone, at confidence 0.
std::vector<Ranked> rank_code_pages(std::string_view data, bool truncated);

/// How well `data` fits the byte pairs of `encoding`'s languages (its best model's cosine), 0
/// where it has no model.
double fit(std::string_view data, const std::string& encoding);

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

/// How many bytes `rank_code_pages` reads.
inline constexpr size_t kRankedBytes = 200000;

}  // namespace qavo::support::code_pages
