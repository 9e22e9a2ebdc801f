// The title and subject of a regulation, read from its heading block.
#include "qavo_vodoziv/parser/id_regulation/detail/title_and_subject.hpp"

#include <unicode/uchar.h>

#include <vector>

#include "qavo_vodoziv/parser/id_regulation/detail/metadata_text.hpp"
#include "support/system/fs.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;

const re::Pattern& title_heading_re() {
    static const re::PatternPtr p = re::compile(
        "(?i)(?:UNDANG[-\\s.]UNDANG|PERATURAN|SURAT EDARAN|KEPUTUSAN|INSTRUKSI PRESIDEN)"
        "(?:(?!DENGAN\\s+RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN|PRESIDEN\\s+REPUBLIK\\s+INDONESIA,)[\\s\\S])+");
    return *p;
}

// A heading is set in capitals, so a line with lower-case letters is body prose; only its
// number line may hold them, in a mixed-case code ("NOMOR : 07/Ka-BAPETEN/V-99").
bool is_prose_line(std::string_view line) {
    static const re::PatternPtr kNumberLine = re::compile(R"(^(?:NOMOR|No\.)\s*:?\s*\S*\d)");
    return line != text::upper(line) && !kNumberLine->match(line);
}

std::string truncate_at_first_lowercase_line(std::string_view s) {
    std::vector<std::string> lines = text::split(s, "\n");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string stripped = text::strip(lines[i]);
        if (!stripped.empty() && is_prose_line(stripped)) {
            return text::join(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(i)), "\n");
        }
    }
    return std::string(s);
}

std::string clean_scanned_subject(std::string_view s) {
    std::vector<std::string> lines = text::split(s, "\n");
    size_t kept = 0;
    for (; kept < lines.size(); ++kept) {
        std::string stripped = text::strip(lines[kept]);
        if (stripped.empty()) continue;
        size_t lower = 0, upper = 0;
        for (char32_t c : text::decode(stripped)) {
            if (u_isULowercase(static_cast<UChar32>(c))) ++lower;
            else if (u_isUUppercase(static_cast<UChar32>(c))) ++upper;
        }
        if (lower * 10 > upper) break;  // prose, or more than a scan's stray letters
    }
    std::string subject = text::join(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(kept)), "\n");
    // Only a subject that reads as an amendment is taken this way.
    static const re::PatternPtr kAmendment = re::compile(R"(^\s*(?:PERUBAHAN|PENGUBAHAN)\b)");
    if (!kAmendment->match(subject)) return "";
    return text::strip(rstrip_chars(fold_whitespace(subject), " :,-"));
}

std::string clean_heading(std::string_view s) {
    return text::strip(rstrip_chars(fold_whitespace(truncate_at_first_lowercase_line(s)), " :,-"));
}

std::string path_stem(std::string_view path) {
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string name = qavo::support::fs::base_name(trimmed);
    if (name == "." || name == "/") return "";
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && dot < name.size() - 1) return name.substr(0, dot);
    return name;
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
