// The legislation type and sub-type of a regulation.
#include "qavo_vodoziv/parser/id_regulation/detail/legislation_type.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>

#include "qavo_vodoziv/parser/id_regulation/detail/metadata_text.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_windows.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/own_heading.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/title_and_subject.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = qavo_vodoziv::utils::id_regulation;

namespace {

// Matches the words that open a preamble. The pattern is case-sensitive, so callers search
// upper-cased text and cut the heading at the first match.
const re::Pattern& preamble_boundary_re() {
    static const re::PatternPtr p = re::compile("DENGAN RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN");
    return *p;
}

// Matched from a given position, group 1 lazily takes the words up to "REPUBLIK INDONESIA", "RI",
// "NOMOR", "TENTANG" or the end. For example, matching after "PERATURAN MENTERI" in "PERATURAN
// MENTERI KEUANGAN REPUBLIK INDONESIA NOMOR 5" gives "KEUANGAN".
const re::Pattern& sub_type_remainder_re() {
    static const re::PatternPtr p =
        re::compile(R"(\s*(.*?)\s*(?=\bREPUBLIK\s+INDONESIA\b|\bRI\b|\bNOMOR\b|\bTENTANG\b|$))");
    return *p;
}

// Groups the rules by type and keeps table order within a type, so UUD's longer variant is tried
// before "UNDANG-UNDANG DASAR".
const std::map<LegislationType, std::vector<std::vector<std::string>>>& type_to_keyword_variants() {
    static const auto table = [] {
        std::map<LegislationType, std::vector<std::vector<std::string>>> out;
        for (const KeywordRule& rule : LEGISLATION_TYPE_KEYWORD_RULES) out[rule.type].push_back(rule.keywords);
        return out;
    }();
    return table;
}

// Picks the rule whose keywords start earliest, and only before `best_position`. The comparison is
// strict, so on a tie the earlier table rule wins. In "PERATURAN PEMERINTAH PENGGANTI
// UNDANG-UNDANG", PERPPU and PP both start at 0, and PERPPU is kept.
LegislationType earliest_rule_type(std::string_view header, size_t best_position) {
    LegislationType best = LegislationType::UNKNOWN;
    for (const KeywordRule& rule : LEGISLATION_TYPE_KEYWORD_RULES) {
        auto position = find_earliest_keyword_position(rule.keywords, header);
        if (position && *position < best_position) {
            best = rule.type;
            best_position = *position;
        }
    }
    return best;
}

// Counts any code point of Unicode numeric type decimal or digit, so digits from other scripts
// also count.
bool has_digit(std::string_view s) {
    for (char32_t c : text::decode(s)) {
        int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
        if (type == U_NT_DECIMAL || type == U_NT_DIGIT) return true;
    }
    return false;
}

}  // namespace

// Order matters, because ties go to the earlier rule. Each longer phrase stands before the phrase
// it begins with, as PERPPU before PP and UUD before UU.
const std::vector<KeywordRule> LEGISLATION_TYPE_KEYWORD_RULES = {
    {{"SURAT EDARAN"}, LegislationType::SE},
    {{"PERATURAN OTORITAS JASA KEUANGAN"}, LegislationType::POJK},
    {{"PERATURAN BANK INDONESIA"}, LegislationType::PBI},
    {{"PERATURAN ANGGOTA DEWAN GUBERNUR"}, LegislationType::PADG},
    {{"PERATURAN MENTERI"}, LegislationType::PERMEN},
    {{"BADAN PENYELENGGARA JAMINAN SOSIAL"}, LegislationType::PERBPJS},
    {{"PERATURAN DIREKTUR JENDERAL"}, LegislationType::PERDIRJEN},
    {{"PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG"}, LegislationType::PERPPU},
    {{"PERATURAN PEMERINTAH"}, LegislationType::PP},
    {{"PERATURAN PRESIDEN"}, LegislationType::PERPRES},
    {{"KEPUTUSAN"}, LegislationType::KEP},
    {{"INSTRUKSI PRESIDEN"}, LegislationType::INPRES},
    {{"UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA"}, LegislationType::UUD},
    {{"UNDANG-UNDANG DASAR"}, LegislationType::UUD},
    {{"UNDANG-UNDANG"}, LegislationType::UU},
};

// A rule holds only if every keyword occurs; one missing keyword gives nothing. An empty keyword
// list also gives nothing. The result is the smallest byte offset.
std::optional<size_t> find_earliest_keyword_position(const std::vector<std::string>& keywords,
                                                     std::string_view header) {
    std::optional<size_t> best;
    for (const std::string& keyword : keywords) {
        size_t at = header.find(keyword);
        if (at == std::string_view::npos) return std::nullopt;
        if (!best || at < *best) best = at;
    }
    return best;
}

// A type code in the number ("POJK", "PBI", "SEOJK") decides first. Any other code falls through
// to reading the heading.
LegislationType extract_legislation_type(std::string_view regulation_number, std::string_view full_text) {
    if (auto m = voc::LEGISLATION_TYPE_FROM_NUMBER_RE->search(regulation_number)) {
        std::string code = text::upper(m->group(1));
        if (code == "POJK") return LegislationType::POJK;
        if (code == "PBI") return LegislationType::PBI;
        if (code == "SEOJK") return LegislationType::SE;
    }
    // A heading wrapped over lines ("PENGGANTI\nUNDANG-UNDANG") reads as one line, and type
    // words as a scan or a retyped text may spell them read as written in the vocabulary.
    std::string heading = collapse_letter_spacing(text::upper(head(full_text, HEADER_SCAN_WINDOW)));
    // The preamble ends the heading only once the heading has begun: a scan may set the margin
    // labels "Menimbang" and "Mengingat" above it.
    size_t heading_start = 0;
    // If no title heading matches, the preamble search runs from the start.
    if (auto first = title_heading_re().search(heading)) heading_start = first->start_byte();
    if (auto m = preamble_boundary_re().search(std::string_view(heading).substr(heading_start)))
        heading.resize(heading_start + m->start_byte());
    // Normalising and removing the gazette declaration shift offsets, so the heading start is
    // found again below.
    heading = voc::STATE_GAZETTE_DECLARATION_RE->sub(" ", normalise_heading_words(heading));
    heading_start = 0;
    if (auto first = title_heading_re().search(heading)) heading_start = first->start_byte();
    // The number keyword, also as "No." or misread ("}.IOMOR").
    static const re::PatternPtr kNumberKeyword = re::compile(R"(\S{0,2}OMOR|\bNO\.)");
    // Only words before the own number keyword choose the type, so a regulation named later in the
    // subject does not count. For "PERATURAN PEMERINTAH NOMOR 5 TAHUN 2020 TENTANG PERUBAHAN ATAS
    // UNDANG-UNDANG ...", the cut "PERATURAN PEMERINTAH " gives PP.
    size_t nomor = std::string::npos;
    if (auto k = kNumberKeyword->search(std::string_view(heading).substr(std::min(heading_start, heading.size()))))
        nomor = heading_start + k->start_byte();
    if (nomor != std::string::npos) {
        std::string_view cut = std::string_view(heading).substr(0, nomor);
        return earliest_rule_type(cut, cut.size());
    }
    // Without a number keyword, only a heading that opens with "UNDANG-UNDANG DASAR" gets a type.
    static const re::PatternPtr kConstitution = re::compile(R"(^\s*UNDANG-UNDANG DASAR)", re::IGNORECASE);
    return kConstitution->match(heading) ? LegislationType::UUD : LegislationType::UNKNOWN;
}

// A type with no keyword rule has no sub-type. The first variant whose keywords all occur fixes
// where the sub-type starts.
std::optional<std::string> extract_legislation_sub_type(LegislationType legislation_type, std::string_view s) {
    auto variants = type_to_keyword_variants().find(legislation_type);
    if (variants == type_to_keyword_variants().end()) return std::nullopt;
    // Folded before the preamble cut, so "DENGAN  RAHMAT" set with two blanks ends the heading.
    std::string heading = fold_whitespace(text::upper(head(s, HEADER_SCAN_WINDOW)));
    if (auto m = preamble_boundary_re().search(heading)) heading.resize(m->start_byte());
    std::optional<size_t> keyword_end;
    for (const auto& keywords : variants->second) {
        if (auto position = find_earliest_keyword_position(keywords, heading)) {
            keyword_end = *position + keywords.front().size();
            break;
        }
    }
    if (!keyword_end) return std::nullopt;
    re::Text prepared(heading);
    // `keyword_end` counts bytes, but the pattern's position counts code points, so the prefix is
    // measured in characters.
    long long pos = static_cast<long long>(text::length(std::string_view(heading).substr(0, *keyword_end)));
    auto m = sub_type_remainder_re().match(prepared, pos);
    if (!m) return std::nullopt;
    // After stripping, a candidate is rejected if it is empty, starts with "ATAS", "TENTANG" or
    // "NOMOR", holds a digit, or exceeds 80 characters. "PERATURAN MENTERI NOMOR 5" yields an
    // empty capture and so no sub-type.
    std::string candidate = text::strip_chars(m->group(1), U" :,-");
    if (candidate.empty() || candidate.starts_with("ATAS ") || candidate.starts_with("TENTANG ") ||
        candidate.starts_with("NOMOR ") || has_digit(candidate) ||
        static_cast<long long>(text::length(candidate)) > SUB_TYPE_MAX_LENGTH)
        return std::nullopt;
    return candidate;
}

// There is no number cut here, so the earliest type words anywhere in the item decide.
LegislationType resolve_citation_legislation_type(std::string_view item) {
    // A hyphen broken before a line end ("UNDANG- UNDANG") is closed up before blanks are folded.
    static const re::PatternPtr kBrokenHyphen = re::compile(R"(-\s+)");
    // Type words wrapped over lines ("PERATURAN\nPEMERINTAH") read as written on one line.
    std::string upper = fold_whitespace(kBrokenHyphen->sub("-", text::upper(item)));
    return earliest_rule_type(upper, upper.size());
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
