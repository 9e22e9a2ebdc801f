// How a file reads as text, as a line says it.
#include "support/reading/text_parts.hpp"

namespace qavo::support::text_reading {

namespace {

/// What a part's reading adds to its codec's name: its bytes replaced, or why its code page is
/// a guess.
std::string part_said(const Part& p) {
    if (!p.guess.empty()) return "a guess: " + p.guess;
    if (p.replaced == 0) return "";
    return std::to_string(p.replaced) + (p.replaced == 1 ? " byte that is" : " bytes that are") +
           " not UTF-8 replaced by U+FFFD";
}

}  // namespace

std::string Reading::said() const {
    if (parts.empty()) return "utf-8";
    if (parts.size() == 1) {
        const std::string more = part_said(parts[0]);
        if (more.empty()) return parts[0].codec;
        return parts[0].codec + (parts[0].guess.empty() ? ", " + more : " (" + more + ")");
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
