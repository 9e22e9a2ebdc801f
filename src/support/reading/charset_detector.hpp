// The code pages bytes that are not UTF-8 may be text in, as ICU's charset detector finds them
// (its statistics of the characters and letter sequences of each language's text).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qavo::support::charset_detector {

/// A code page the bytes may be text in: the Python codec that reads it ("cp932", "gb18030",
/// "koi8-r", ...; "cp1252" for a Western text, whether the detector says Latin-1 or cp1252),
/// and the detector's confidence, 0 to 100.
struct CodePage {
    std::string codec;
    int confidence = 0;
    /// A code page of one- and two-byte characters (the East Asian ones), whose confidence
    /// counts the common characters found; the others' counts the letter sequences of a
    /// language.
    bool multi_byte = false;
    bool operator==(const CodePage&) const = default;
};

/// The code pages ICU's detector finds `bytes` may be text in, most likely first, each codec
/// once. Only code pages: UTF-8, UTF-16 and UTF-32 (read by other means), the EBCDIC ones and
/// the seven-bit ISO-2022 forms are left out. The detector reads at most the first 8 KB.
std::vector<CodePage> detect_code_pages(std::string_view bytes);

}  // namespace qavo::support::charset_detector
