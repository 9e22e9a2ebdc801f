// How a file reads as text, as a line says it.
#include "support/reading/text_parts.hpp"

namespace qavo::support::text_reading {

namespace {

/// The bytes of a part that its codec does not read, replaced: "1 byte that is not UTF-8
/// replaced by U+FFFD", "2 bytes that are not cp1251 replaced by U+FFFD"; "" for none.
std::string replaced_said(const Part& p) {
    if (p.replaced == 0) return "";
    const bool utf8 = p.codec == "utf-8" || p.codec == "utf-8-sig";
    return std::to_string(p.replaced) + (p.replaced == 1 ? " byte that is" : " bytes that are") + " not " +
           (utf8 ? std::string("UTF-8") : p.codec) + " replaced by U+FFFD";
}

/// What a part's reading adds to its codec's name: why its code page is a guess, and its bytes
/// replaced.
std::string part_said(const Part& p) {
    const std::string replaced = replaced_said(p);
    if (p.guess.empty()) return replaced;
    return "a guess: " + p.guess + (replaced.empty() ? "" : "; " + replaced);
}

}  // namespace

std::string Reading::said() const {
    if (parts.empty()) return "utf-8";
    if (parts.size() == 1) {
        const Part& p = parts[0];
        if (p.guess.empty()) return p.codec + (p.replaced == 0 ? "" : ", " + replaced_said(p));
        return p.codec + " (a guess: " + p.guess + ")" + (p.replaced == 0 ? "" : ", " + replaced_said(p));
    }
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        const std::string more = part_said(p);
        std::string one = p.codec + (more.empty() ? "" : " (" + more + ")");
        if (i + 1 < parts.size()) out += one + " to byte " + std::to_string(p.end) + ", ";
        else out += "then " + one;
    }
    return out;
}

std::string Reading::single_codec() const {
    if (parts.empty()) return "utf-8";
    if (parts.size() != 1 || !left_out.empty() || parts[0].replaced != 0) return "";
    return parts[0].codec;
}

std::vector<std::string> Reading::left_out_texts() const {
    std::vector<std::string> out;
    for (const LeftOut& l : left_out)
        out.push_back("bytes " + std::to_string(l.begin) + " to " + std::to_string(l.end) +
                      " read as no text in any encoding and were left out");
    return out;
}

}  // namespace qavo::support::text_reading
