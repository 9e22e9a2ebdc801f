// Regulation metadata extraction: the driver and its title, type, number, date and identifier steps.
// Offsets and windows count characters (code points), as the patterns report them.
#include "qavo_vodoziv/parser/id_regulation/metadata_extractor.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/qavo_core/logger.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/metadata_steps.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/errors.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = qavo_vodoziv::utils::id_regulation;

namespace detail {

namespace {

const qavo::platform::qavo_core::LoggerPtr& logger() {
    static const auto log =
        qavo::platform::qavo_core::LoggerManager().get_logger("qavo_vodoziv.parser.id_regulation.metadata_extractor");
    return log;
}

const re::Pattern& whitespace_run() {
    static const re::PatternPtr p = re::compile(R"(\s+)");
    return *p;
}

std::string fold_whitespace(std::string_view s) { return whitespace_run().sub(" ", s); }

std::string remove_whitespace(std::string_view s) { return whitespace_run().sub("", s); }

// The first `n` characters of `s`.
std::string_view head(std::string_view s, long long n) {
    return s.substr(0, text::byte_offset(s, static_cast<size_t>(std::max(0LL, n))));
}

std::string rstrip_chars(std::string_view s, std::string_view chars) {
    size_t end = s.size();
    while (end > 0 && chars.find(s[end - 1]) != std::string_view::npos) --end;
    return std::string(s.substr(0, end));
}

// The text between two code-point offsets of a prepared text.
std::string_view between(const re::Text& t, long long from, long long to) {
    size_t a = t.byte_at(from), b = t.byte_at(to);
    return b > a ? t.view().substr(a, b - a) : std::string_view();
}

const re::Pattern& title_heading_re() {
    static const re::PatternPtr p = re::compile(
        "(?i)(?:UNDANG[-\\s.]UNDANG|PERATURAN|SURAT EDARAN|KEPUTUSAN|INSTRUKSI PRESIDEN)"
        "(?:(?!DENGAN\\s+RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN|PRESIDEN\\s+REPUBLIK\\s+INDONESIA,)[\\s\\S])+");
    return *p;
}

const re::Pattern& preamble_boundary_re() {
    static const re::PatternPtr p = re::compile("DENGAN RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN");
    return *p;
}

const re::Pattern& sub_type_remainder_re() {
    static const re::PatternPtr p =
        re::compile(R"(\s*(.*?)\s*(?=\bREPUBLIK\s+INDONESIA\b|\bRI\b|\bNOMOR\b|\bTENTANG\b|$))");
    return *p;
}

const std::map<LegislationType, std::vector<std::vector<std::string>>>& type_to_keyword_variants() {
    static const auto table = [] {
        std::map<LegislationType, std::vector<std::vector<std::string>>> out;
        for (const KeywordRule& rule : LEGISLATION_TYPE_KEYWORD_RULES) out[rule.type].push_back(rule.keywords);
        return out;
    }();
    return table;
}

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

bool has_digit(std::string_view s) {
    for (char32_t c : text::decode(s)) {
        int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
        if (type == U_NT_DECIMAL || type == U_NT_DIGIT) return true;
    }
    return false;
}

std::vector<std::string> unique(std::vector<std::string> ids) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto& id : ids)
        if (seen.insert(id).second) out.push_back(std::move(id));
    return out;
}

}  // namespace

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

// ---- title and subject ----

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

// ---- legislation type and sub-type ----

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
    if (auto first = title_heading_re().search(heading)) heading_start = first->start_byte();
    if (auto m = preamble_boundary_re().search(std::string_view(heading).substr(heading_start)))
        heading.resize(heading_start + m->start_byte());
    heading = voc::STATE_GAZETTE_DECLARATION_RE->sub(" ", normalise_heading_words(heading));
    heading_start = 0;
    if (auto first = title_heading_re().search(heading)) heading_start = first->start_byte();
    // The number keyword, also as "No." or misread ("}.IOMOR").
    static const re::PatternPtr kNumberKeyword = re::compile(R"(\S{0,2}OMOR|\bNO\.)");
    size_t nomor = std::string::npos;
    if (auto k = kNumberKeyword->search(std::string_view(heading).substr(std::min(heading_start, heading.size()))))
        nomor = heading_start + k->start_byte();
    if (nomor != std::string::npos) {
        std::string_view cut = std::string_view(heading).substr(0, nomor);
        return earliest_rule_type(cut, cut.size());
    }
    static const re::PatternPtr kConstitution = re::compile(R"(^\s*UNDANG-UNDANG DASAR)", re::IGNORECASE);
    return kConstitution->match(heading) ? LegislationType::UUD : LegislationType::UNKNOWN;
}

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
    long long pos = static_cast<long long>(text::length(std::string_view(heading).substr(0, *keyword_end)));
    auto m = sub_type_remainder_re().match(prepared, pos);
    if (!m) return std::nullopt;
    std::string candidate = text::strip_chars(m->group(1), U" :,-");
    if (candidate.empty() || candidate.starts_with("ATAS ") || candidate.starts_with("TENTANG ") ||
        candidate.starts_with("NOMOR ") || has_digit(candidate) ||
        static_cast<long long>(text::length(candidate)) > SUB_TYPE_MAX_LENGTH)
        return std::nullopt;
    return candidate;
}

// ---- number and year ----

std::vector<std::string> extract_regulation_number_candidates(std::string_view s) {
    std::vector<std::string> out;
    re::Text prepared(s);
    voc::REGULATION_NUMBER_RE->for_each(prepared, [&](const re::Match& m) {
        std::string number = remove_whitespace(m.group_view(1));
        if (number.find('/') == std::string::npos) return true;
        std::string_view context = between(prepared, std::max(0LL, m.start() - 120), m.start());
        if (voc::STATE_GAZETTE_CONTEXT_RE->search(context) || voc::COURT_CONTEXT_RE->search(context)) return true;
        out.push_back(std::move(number));
        return true;
    });
    return out;
}

std::optional<std::string> synthesize_number_year(std::string_view s) {
    re::Text prepared(s);
    std::optional<re::Match> best;
    for (const re::LazyPattern* p : {&voc::NOMOR_TAHUN_RE, &voc::NOMOR_TAHUN_ALPHA_RE, &voc::NOMOR_TAHUN_ROMAN_RE}) {
        auto m = (*p)->search(prepared);
        if (m && (!best || m->start() < best->start())) best = std::move(m);
    }
    if (!best) return std::nullopt;
    return fold_whitespace(best->group_view(1)) + "/" + best->group(2);
}

std::pair<std::string, long long> resolve_regulation_number(const std::optional<std::string>& title_number,
                                                            const std::optional<std::string>& header_number,
                                                            const std::vector<std::string>& number_candidates,
                                                            std::string_view full_text) {
    std::optional<std::string> number;
    if (title_number && !title_number->empty()) {
        number = title_number;
    } else if (header_number && !header_number->empty()) {
        number = header_number;
    } else if (!number_candidates.empty()) {
        number = number_candidates.front();
    } else {
        number = synthesize_number_year(head(full_text, TITLE_SCAN_WINDOW));
    }
    if (!number || number->empty()) number = std::string(UNKNOWN_REGULATION_NUMBER);
    long long year = 0;
    auto m = voc::YEAR_RE->search(*number);
    if (!m) m = voc::YEAR_RE->search(head(full_text, YEAR_SCAN_WINDOW));
    if (m) year = voc::parse_decimal(m->group_view(1));
    return {*number, year};
}

// ---- dates ----

namespace {

// A month as a date line writes it: the vocabulary's name, an old spelling ("Nopember",
// "Pebruari", "Djanuari"), or a name a scan or a typist damaged ("Marct", "Jarruari", "Agutus")
// that is close to one month only.
std::optional<int> read_month_name(std::string_view word) {
    std::string lower = text::lower(word);
    if (auto month = voc::month_number(lower)) return month;
    static const std::vector<std::pair<std::string, int>> kOldSpellings = {
        {"djanuari", 1}, {"pebruari", 2}, {"djuni", 6}, {"djuli", 7}, {"nopember", 11}};
    for (const auto& [old, month] : kOldSpellings)
        if (lower == old) return month;
    if (text::length(lower) < 4) return std::nullopt;
    double best = 0, second = 0;
    int best_month = 0;
    for (const auto& [name, month] : voc::MONTH_ID) {
        double ratio = voc::similarity_ratio(lower, name);
        if (ratio > best) {
            second = best;
            best = ratio;
            best_month = month;
        } else if (ratio > second) {
            second = ratio;
        }
    }
    if (best >= 0.75 && best - second >= 0.15) return best_month;
    return std::nullopt;
}

}  // namespace

std::optional<Date> parse_id_date(std::string_view day, std::string_view month_name, std::string_view year) {
    auto month = read_month_name(month_name);
    if (!month) return std::nullopt;
    long long y = voc::parse_decimal(year), d = voc::parse_decimal(day);
    if (auto date = Date::make(y, *month, d)) return date;
    std::string error = (y < 1 || y > 9999) ? "year " + std::to_string(y) + " is out of range"
                                            : std::string("day is out of range for month");
    logger()->log(qavo::platform::qavo_core::LogLevel::Warning,
                  qavo::support::pyfmt::format("Failed to parse date_id (day=%s, month_name=%s, year=%s): %s",
                                               {std::string(day), std::string(month_name), std::string(year), error}),
                  "ValueError: " + error);
    return std::nullopt;
}

namespace {

std::optional<re::Match> search_tail_then_full(const re::Pattern& pattern, const re::Text& tail,
                                               const re::Text& full) {
    if (auto m = pattern.search(tail)) return m;
    return pattern.search(full);
}

std::optional<Date> date_of(const re::Match& m) { return parse_id_date(m.group_view(1), m.group_view(2), m.group_view(3)); }

}  // namespace

namespace {

// A closing formula as an old or scanned text writes it, tried where the strict formulas find
// nothing: the place may be left out ("Diundangkan pada tanggal ..."), the verb split by the scan
// ("Ditetapka n"), "di" glued to the place ("diJakarta"), colons set after the words ("Ditetapkan
// : di Jakarta", "Pada tanggal : 22 November 2000"), the year glued to the month ("Januari2024"),
// day and year read with a scan's digit confusions ("L9", "2O2l"), or the date written in figures
// ("30-12-2025").
const re::Pattern& lenient_formula_re(std::string_view verb) {
    static const std::map<std::string, re::PatternPtr, std::less<>> patterns = [] {
        std::map<std::string, re::PatternPtr, std::less<>> out;
        for (std::string v : {"Ditetapkan", "Disahkan", "Dikeluarkan", "Diundangkan"}) {
            std::string split_verb = v.substr(0, v.size() - 1) + "[ \\t]?" + v.back();
            out[v] = re::compile(split_verb + R"((?:\s*:?\s*di(?:\s+|(?=[A-Z]))(?!pada\s)[\s\S]{0,200}?|\s+))" +
                                     R"(pada\s+tanggal\s*:?\s*(?:([0-9OoIiLl|!]{1,2})\s*([A-Za-z]+)\s*([0-9OoIiLlT|!]{4})(?![0-9A-Za-z]))" +
                                     R"(|(\d{1,2})[-./](\d{1,2})[-./](\d{4})\b))",
                                 re::IGNORECASE);
        }
        return out;
    }();
    return *patterns.find(verb)->second;
}

std::optional<Date> lenient_date_of(const re::Match& m) {
    if (m.matched(4)) {
        auto day = voc::parse_decimal(m.group_view(4)), month = voc::parse_decimal(m.group_view(5));
        return Date::make(voc::parse_decimal(m.group_view(6)), static_cast<int>(month), day);
    }
    auto year = repaired_year(m.group_view(3));
    std::string day = m.group(1);
    for (char& c : day) c = (c == 'O' || c == 'o') ? '0' : (c == 'I' || c == 'i' || c == 'L' || c == 'l' || c == '|' || c == '!') ? '1' : c;
    if (!year || day.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return parse_id_date(day, m.group_view(2), std::to_string(*year));
}

}  // namespace

Dates extract_dates(std::string_view full_text, std::string_view tail_text) {
    re::Text full(full_text), tail(tail_text);
    std::optional<Date> signing, enacted, effective;
    bool signing_formula = false;
    for (const re::LazyPattern* p : {&voc::DITETAPKAN_RE, &voc::DISAHKAN_RE, &voc::ISSUANCE_RE}) {
        if (auto m = search_tail_then_full(**p, tail, full)) {
            signing = date_of(*m);
            signing_formula = true;
            break;
        }
    }
    if (!signing_formula) {
        for (const char* verb : {"Ditetapkan", "Disahkan", "Dikeluarkan"}) {
            if (auto m = search_tail_then_full(lenient_formula_re(verb), tail, full)) {
                signing = lenient_date_of(*m);
                break;
            }
        }
    }
    if (auto m = search_tail_then_full(*voc::DIUNDANGKAN_RE, tail, full)) {
        enacted = date_of(*m);
    } else if (auto lenient = search_tail_then_full(lenient_formula_re("Diundangkan"), tail, full)) {
        enacted = lenient_date_of(*lenient);
    }

    auto clauses = [&](const re::Text& t) { return voc::EFFECTIVE_DATE_RE->finditer(t); };
    auto strong = [](std::vector<re::Match> all) {
        std::vector<re::Match> out;
        for (auto& m : all)
            if (!m.matched(voc::EFFECTIVE_DATE_ESTABLISHED_INDEX + 1)) out.push_back(std::move(m));
        return out;
    };
    std::vector<re::Match> tail_clauses = clauses(tail), full_clauses = clauses(full);
    std::vector<re::Match> chosen = strong(tail_clauses);
    if (chosen.empty()) chosen = strong(full_clauses);
    if (chosen.empty()) chosen = tail_clauses;
    if (chosen.empty()) chosen = full_clauses;
    if (!chosen.empty()) {
        const re::Match& clause = chosen.back();
        if (clause.matched(voc::EFFECTIVE_DATE_ESTABLISHED_INDEX + 1)) {
            effective = signing;
        } else if (clause.matched(4)) {
            effective = enacted;
        } else {
            effective = date_of(clause);
        }
    }
    return {signing, enacted, effective};
}

// ---- identifiers and version tag ----

std::string regulation_id_prefix(LegislationType legislation_type, const std::optional<std::string>& sub_type) {
    std::string value(enum_value(legislation_type));
    bool ministry_type = legislation_type == LegislationType::PERMEN || legislation_type == LegislationType::PERBPJS;
    if (ministry_type && sub_type && !sub_type->empty()) return value + " " + *sub_type;
    return value;
}

std::optional<std::string> build_regulation_id(LegislationType legislation_type, std::string_view regulation_number,
                                               long long year, const std::optional<std::string>& sub_type) {
    if (legislation_type == LegislationType::UUD && year != 0) return "UUD " + std::to_string(year);
    if (regulation_number == UNKNOWN_REGULATION_NUMBER || legislation_type == LegislationType::UNKNOWN || year == 0)
        return std::nullopt;
    std::string prefix = regulation_id_prefix(legislation_type, sub_type);
    if (regulation_number.find('/') != std::string_view::npos) return prefix + " " + std::string(regulation_number);
    return prefix + " " + std::string(regulation_number) + "/" + std::to_string(year);
}

std::optional<std::string> build_version_tag(const std::optional<Date>& effective_date,
                                             const std::optional<Date>& enacted_on,
                                             const std::optional<Date>& signing_date, long long year) {
    for (const auto* d : {&effective_date, &enacted_on, &signing_date})
        if (*d) return (*d)->iso();
    if (year != 0) return std::to_string(year);
    return std::nullopt;
}

std::optional<std::string> derive_amends_regulation(bool is_amendment, const std::vector<std::string>& number_candidates,
                                                    std::string_view about, std::string_view own_number) {
    if (!is_amendment) return std::nullopt;
    if (number_candidates.size() >= MIN_CANDIDATES_FOR_AMENDMENT) {
        // The first candidate is the document's own number; a repeat of it further on is no
        // amended regulation.
        for (size_t i = 1; i < number_candidates.size(); ++i)
            if (number_candidates[i] != own_number) return number_candidates[i];
    }
    auto synthesized = synthesize_number_year(about);
    if (synthesized && *synthesized == own_number) return std::nullopt;
    return synthesized;
}

std::optional<std::string> qualify_amends_regulation(const std::optional<std::string>& amends_number,
                                                     LegislationType legislation_type,
                                                     const std::optional<std::string>& sub_type) {
    if (!amends_number || amends_number->empty() || legislation_type == LegislationType::UNKNOWN) return std::nullopt;
    return regulation_id_prefix(legislation_type, sub_type) + " " + *amends_number;
}

// ---- legal bases and citations ----

LegislationType resolve_citation_legislation_type(std::string_view item) {
    static const re::PatternPtr kBrokenHyphen = re::compile(R"(-\s+)");
    // Type words wrapped over lines ("PERATURAN\nPEMERINTAH") read as written on one line.
    std::string upper = fold_whitespace(kBrokenHyphen->sub("-", text::upper(item)));
    return earliest_rule_type(upper, upper.size());
}

long long get_citation_year(std::string_view number, std::string_view year_group) {
    std::string_view candidate = number;
    if (!year_group.empty()) {
        candidate = year_group;
    } else if (size_t slash = number.rfind('/'); slash != std::string_view::npos) {
        candidate = number.substr(slash + 1);
    }
    if (auto m = voc::YEAR_RE->fullmatch(candidate)) return voc::parse_decimal(m->group_view(1));
    return 0;
}

std::optional<std::string> resolve_regulation_id_from_citation(const re::Match& citation) {
    std::string type_group = citation.group("type");
    LegislationType type = resolve_citation_legislation_type(type_group);
    if (type == LegislationType::UNKNOWN) return std::nullopt;
    std::string number = remove_whitespace(citation.group_view(citation.re().group_number("number")));
    long long year = get_citation_year(number, citation.group_view(citation.re().group_number("year")));
    return build_regulation_id(type, number, year, extract_legislation_sub_type(type, type_group));
}

std::vector<std::string> extract_legal_bases(std::string_view full_text) {
    auto block_match = voc::LEGAL_BASIS_BLOCK_RE->search(full_text);
    if (!block_match) return {};
    static const re::PatternPtr kIndent = re::compile(R"((?m)^[ \t]+)");
    // Items run on inside a line after the previous one's semicolon ("...Nomor 3881);  2.
    // Undang-Undang ...") start on a line of their own.
    static const re::PatternPtr kRunOnItem = re::compile(R"(;[ \t]+(?=\d{1,2}\.\s+[A-Z]))");
    std::string block = kRunOnItem->sub(";\n", kIndent->sub("", block_match->group_view(1)));
    // An item names its basis first; a chain of amenders follows "sebagaimana telah diubah".
    static const re::PatternPtr kAmendmentChain = re::compile(R"((?i)\bsebagaimana\s+(?:telah\b|diubah\b))");
    // "Nomor : KM.21 Tahun 2001": a colon after "Nomor" in a legal basis.
    static const re::PatternPtr kNumberColon = re::compile(R"((?i)\bNomor\s*:\s*)");
    std::vector<std::string> ids;
    for (const auto& piece : voc::LEGAL_BASIS_ITEM_SPLIT_RE->split(block)) {
        if (!piece) continue;
        std::string item = text::strip(*piece);
        if (item.empty()) continue;
        std::string lead = item;
        if (auto chain = kAmendmentChain->search(lead)) lead.resize(chain->start_byte());
        lead = kNumberColon->sub("Nomor ", lead);
        std::optional<std::string> id;
        auto citation = voc::REGULATION_CITATION_RE->search(lead);
        if (citation) {
            id = resolve_regulation_id_from_citation(*citation);
        } else {
            // No resolvable citation: the constitution and other items cited by year alone.
            LegislationType type = resolve_citation_legislation_type(lead);
            if (type == LegislationType::UNKNOWN) continue;
            std::string number(UNKNOWN_REGULATION_NUMBER);
            long long year = 0;
            if (auto m = voc::NOMOR_TAHUN_RE->search(lead)) {
                number = m->group(1);
                year = voc::parse_decimal(m->group_view(2));
            } else if (auto y = voc::YEAR_RE->search(lead)) {
                year = voc::parse_decimal(y->group_view(1));
            } else {
                continue;
            }
            id = build_regulation_id(type, number, year, extract_legislation_sub_type(type, lead));
        }
        if (id) ids.push_back(std::move(*id));
    }
    return unique(std::move(ids));
}

// ---- amended regulations ----

std::vector<Span> find_amendment_item_body_spans(std::string_view full_text, bool is_amendment) {
    if (!is_amendment) return {};
    re::Text prepared(full_text);
    std::vector<re::Match> headers = voc::AMENDMENT_ROMAN_ARTICLE_BOUND_RE->finditer(prepared);
    // The start of the next header whose numeral is not "I", for every header, in one pass from
    // the end: a text of many "Pasal I" lines stays linear.
    std::vector<long long> next_other(headers.size() + 1, prepared.length());
    for (size_t i = headers.size(); i-- > 0;) {
        bool other = text::upper(headers[i].group_view(1)) != "I";
        next_other[i] = other ? headers[i].start() : next_other[i + 1];
    }
    std::vector<Span> spans;
    for (size_t i = 0; i < headers.size(); ++i)
        if (text::upper(headers[i].group_view(1)) == "I") spans.emplace_back(headers[i].start(), next_other[i + 1]);
    return spans;
}

std::vector<Span> find_amendment_quoted_payload_spans(std::string_view full_text, bool is_amendment) {
    std::vector<Span> out;
    re::Text prepared(full_text);
    // The spans start at line starts in ascending order: the first item at or after one span's
    // start is the first at or after the next one's, until the search has passed it.
    std::optional<re::Match> item;
    bool searched = false;
    for (const auto& [start, end] : find_amendment_item_body_spans(full_text, is_amendment)) {
        if (!searched || (item && item->start() < start)) {
            item = voc::AMENDMENT_QUOTED_ITEM_RE->search(prepared, start);
            searched = true;
        }
        if (item && item->start() < end) out.emplace_back(item->start(), end);
        if (!item) break;
    }
    return out;
}

std::string strip_amendment_item_body(std::string_view full_text, bool is_amendment) {
    std::vector<Span> spans = find_amendment_item_body_spans(full_text, is_amendment);
    if (spans.empty()) return std::string(full_text);
    re::Text prepared(full_text);
    std::string out;
    long long cursor = 0;
    for (const auto& [start, end] : spans) {
        out.append(between(prepared, cursor, start));
        cursor = end;
    }
    out.append(between(prepared, cursor, prepared.length()));
    return out;
}

bool is_within(long long offset, const std::vector<Span>& spans) {
    return std::any_of(spans.begin(), spans.end(),
                       [&](const Span& s) { return s.first <= offset && offset < s.second; });
}

namespace {

// The union of spans as disjoint, ascending intervals, so that containment is a binary search.
std::vector<Span> merged(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end());
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (s.first >= s.second) continue;
        if (!out.empty() && s.first <= out.back().second) out.back().second = std::max(out.back().second, s.second);
        else out.push_back(s);
    }
    return out;
}

bool is_within_merged(long long offset, const std::vector<Span>& merged_spans) {
    auto it = std::upper_bound(merged_spans.begin(), merged_spans.end(), offset,
                               [](long long o, const Span& s) { return o < s.first; });
    return it != merged_spans.begin() && offset < std::prev(it)->second;
}

}  // namespace

std::optional<std::string> resolve_amended_id(std::string_view window) {
    auto m = voc::REGULATION_CITATION_RE->search(window);
    if (!m) return std::nullopt;
    return resolve_regulation_id_from_citation(*m);
}

std::vector<std::string> extract_amended_regulations(std::string_view s, bool is_amendment) {
    std::vector<Span> payload = merged(find_amendment_quoted_payload_spans(s, is_amendment));
    re::Text prepared(s);
    std::vector<std::string> ids;
    voc::AMENDMENT_DECLARATION_RE->for_each(prepared, [&](const re::Match& m) {
        if (m.matched(m.re().group_number("verb")) && is_within_merged(m.start(), payload)) return true;
        if (auto id = resolve_amended_id(between(prepared, m.end(), m.end() + AMENDMENT_CITATION_WINDOW)))
            ids.push_back(std::move(*id));
        return true;
    });
    return unique(std::move(ids));
}

// ---- revoked regulations ----

namespace {

const re::Pattern& revocation_article_bound_re() {
    static const re::PatternPtr p = re::compile("(?m)^" + voc::ARTICLE_HEADER_CORE + R"(\s*$)");
    return *p;
}

}  // namespace

std::vector<std::string> extract_revoked_regulations(std::string_view s) {
    re::Text prepared(s);
    std::vector<std::string> ids;
    long long floor = 0;
    for (const re::Match& indicator : voc::REVOCATION_INDICATOR_RE->finditer(prepared)) {
        std::string_view preceding = between(prepared, floor, indicator.start());
        std::vector<re::Match> bounds = revocation_article_bound_re().finditer(preceding);
        std::string window = bounds.empty() ? build_unstructured_revocation_window(preceding)
                                            : std::string(preceding.substr(bounds.back().end_byte()));
        for (std::string& id : revoked_ids_in_window(window)) ids.push_back(std::move(id));
        floor = indicator.end();
    }
    return unique(std::move(ids));
}

std::string build_unstructured_revocation_window(std::string_view preceding) {
    // The window grows upwards a line at a time and is cut out once at the end. A window that
    // holds a citation keeps holding it as lines are added above it, so the whole window is
    // searched only while it holds none (at most a few lines); after that each new line is
    // searched alone.
    size_t start = preceding.size();  // the window is preceding[start:]
    bool has_citation = false;
    for (size_t count = 1;; ++count) {
        if (count > 1 && start == 0) break;  // every line taken
        size_t line_end = count == 1 ? preceding.size() : start - 1;
        size_t nl = line_end == 0 ? std::string_view::npos : preceding.rfind('\n', line_end - 1);
        size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = preceding.substr(line_start, line_end - line_start);
        if (has_citation && !voc::REGULATION_CITATION_RE->search(line)) break;
        if (!has_citation && count > UNSTRUCTURED_WINDOW_MAX_LINES) break;
        start = line_start;
        if (!has_citation) has_citation = voc::REGULATION_CITATION_RE->search(preceding.substr(start)).has_value();
    }
    return std::string(preceding.substr(start));
}

namespace {

// A citation whose issuer lists names in capitals with commas ("Peraturan Menteri Riset,
// Teknologi, dan Pendidikan Tinggi Nomor 32 Tahun 2016"), which the vocabulary's citation, whose
// issuer holds no comma, does not see. Its groups are those of the vocabulary's citation.
const re::Pattern& listed_issuer_citation_re() {
    static const re::PatternPtr p = re::compile(
        std::string(R"(\b(?P<type>(?i:)") + voc::detail::CITED_REGULATION_TYPE +
        R"()(?:,?\s+(?:[A-Z][\w-]*|dan)){1,12}?)\s+(?i:Nomor)\s+(?P<number>)" + voc::detail::CITED_REGULATION_NUMBER + ")" +
        voc::detail::NOMOR_TAHUN_QUALIFIER + R"((?:\s+(?i:Tahun)\s+(?P<year>\d{4}))?)");
    return *p;
}

}  // namespace

std::vector<std::string> revoked_ids_in_window(std::string_view window) {
    re::Text prepared(window);
    std::vector<long long> cuts = {0};
    for (const re::Match& m : voc::REVOCATION_ITEM_SPLIT_RE->finditer(prepared)) cuts.push_back(m.start());
    cuts.push_back(prepared.length());
    std::vector<std::string> ids;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::string_view item = between(prepared, cuts[i], cuts[i + 1]);
        auto citation = voc::REGULATION_CITATION_RE->search(item);
        if (!citation) citation = listed_issuer_citation_re().search(item);
        if (!citation) continue;
        if (is_provision_scoped(item.substr(0, citation->start_byte())) ||
            is_provision_scoped_after(item.substr(citation->end_byte())))
            continue;
        if (auto id = resolve_regulation_id_from_citation(*citation)) ids.push_back(std::move(*id));
    }
    return ids;
}

bool is_provision_scoped(std::string_view pre_citation) {
    if (pre_citation.empty()) return false;
    std::string tail = text::rstrip(pre_citation);
    if (tail.empty()) return false;
    if (voc::REVOCATION_ARBITRARY_SCOPE_RE->search(tail)) return true;
    bool anchored = false;
    while (!tail.empty()) {
        auto unit = voc::REVOCATION_SCOPE_UNIT_RE->search(tail);
        if (unit && unit->end_byte() == tail.size()) {
            const re::Pattern& p = unit->re();
            if (unit->matched(p.group_number("pasal_num")) || unit->matched(p.group_number("scope_anchor")))
                anchored = true;
            tail = text::rstrip(std::string_view(tail).substr(0, unit->start_byte()));
            continue;
        }
        auto connector = voc::REVOCATION_SCOPE_CONNECTOR_RE->search(tail);
        if (connector && connector->end_byte() == tail.size()) {
            tail = text::rstrip(std::string_view(tail).substr(0, connector->start_byte()));
            continue;
        }
        break;
    }
    return anchored;
}

bool is_provision_scoped_after(std::string_view post_citation) {
    if (voc::REVOCATION_ARBITRARY_SCOPE_RE->search(post_citation)) return true;
    size_t skip = post_citation.find_first_not_of(" ,;");
    std::string_view rest = skip == std::string_view::npos ? std::string_view() : post_citation.substr(skip);
    auto unit = voc::REVOCATION_SCOPE_UNIT_LEADING_RE->match(rest);
    return unit && unit->matched(unit->re().group_number("pasal_num"));
}

}  // namespace detail

// ---- the driver ----

RAZovivadidaVadaduMetadata extract_regulation_metadata(std::string_view full_text_in, std::string_view pdf_path) {
    using namespace detail;
    // Bytes that are not UTF-8 read as U+FFFD, once, so every step sees the same characters.
    std::string sanitized;
    if (!text::is_valid_utf8(full_text_in)) sanitized = text::encode(text::decode(full_text_in));
    std::string_view full_text = sanitized.empty() ? full_text_in : std::string_view(sanitized);
    // Letter-spaced heading words ("S U R A T  E D A R A N") read closed up.
    std::string collapsed_title_window = collapse_letter_spacing(head(full_text, TITLE_SCAN_WINDOW));
    std::string_view title_window = collapsed_title_window;

    // 1. Title: the heading block, or the file name when there is none or it cleans to nothing.
    std::string title;
    if (auto m = title_heading_re().search(title_window)) title = clean_heading(m->group_view(0));
    if (title.empty()) title = path_stem(pdf_path);

    // 13 early: the signing year stands in for a number that holds no year.
    long long length = static_cast<long long>(text::length(full_text));
    std::string_view tail =
        full_text.substr(text::byte_offset(full_text, static_cast<size_t>(std::max(0LL, length - TAIL_SCAN_WINDOW))));
    auto [signing, enacted, effective] = extract_dates(full_text, tail);

    // 2-5. Number and year. The number line of the document's own heading decides when it has
    // one: a number found elsewhere belongs to a regulation the document cites.
    std::vector<std::string> number_candidates = extract_regulation_number_candidates(head(full_text, NUMBER_SCAN_WINDOW));
    std::string regulation_number;
    long long year = 0;
    OwnNumber own = read_own_number(full_text);
    if (own.number) {
        regulation_number = *own.number;
        if (own.year) {
            year = *own.year;
        } else if (signing) {
            year = signing->year;
        } else if (auto y = voc::YEAR_RE->search(head(full_text, YEAR_SCAN_WINDOW))) {
            year = voc::parse_decimal(y->group_view(1));
        }
        // A number is given in the year it is signed: a heading year that both the signing and
        // the promulgation dates contradict is a misreading of the scan.
        if (own.number_year_form && signing && enacted && signing->year == enacted->year && signing->year != year) {
            regulation_number = regulation_number.substr(0, regulation_number.rfind('/') + 1) + std::to_string(signing->year);
            year = signing->year;
        }
    } else if (own.keyword) {
        regulation_number = std::string(UNKNOWN_REGULATION_NUMBER);
        if (auto y = voc::YEAR_RE->search(head(full_text, YEAR_SCAN_WINDOW))) year = voc::parse_decimal(y->group_view(1));
    } else {
        std::optional<std::string> title_number;
        if (auto m = voc::REGULATION_NUMBER_RE->search(title)) {
            std::string number = remove_whitespace(m->group_view(1));
            if (number.find('/') != std::string::npos) title_number = number;
        }
        std::optional<std::string> header_number = synthesize_number_year(head(full_text, HEADER_NUMBER_WINDOW));
        std::tie(regulation_number, year) = resolve_regulation_number(title_number, header_number, number_candidates, full_text);
    }

    // 6-7. Subject and amendment flag.
    std::string about;
    if (auto m = voc::TENTANG_RE->search(title_window)) {
        about = clean_heading(m->group_view(1));
        // A subject in capitals that a scan's text layer spotted with a few lower-case letters
        // ("PERUBAHAN ATAS PERATURAN PEMEzuNTAH NOMOR 57 ...") is still the subject.
        if (about.empty()) about = clean_scanned_subject(m->group_view(1));
    }
    // The old spelling "PENGUBAHAN" names an amendment as well.
    static const re::PatternPtr kOldAmendmentSubject = re::compile(R"(^\s*PENGUBAHAN\b)", re::IGNORECASE);
    bool is_amendment = voc::AMENDMENT_SUBJECT_RE->match(about).has_value() || kOldAmendmentSubject->match(about);

    // 8-9. Revocations, read outside the quoted payload of an amending article.
    std::vector<std::string> revokes = extract_revoked_regulations(strip_amendment_item_body(full_text, is_amendment));

    // 10-11. Type and sub-type.
    LegislationType type = extract_legislation_type(regulation_number, full_text);
    std::optional<std::string> sub_type = extract_legislation_sub_type(type, full_text);

    // 15 first, so that the document never lists itself as amended.
    std::optional<std::string> regulation_id = build_regulation_id(type, regulation_number, year, sub_type);

    // 12. Amended regulations. An old subject writes "NO." for the number keyword ("(UNDANG-UNDANG
    // NO. 11 TAHUN 1953)").
    static const re::PatternPtr kNumberAbbreviation = re::compile(R"(\bNO\.\s*(?=\d))", re::IGNORECASE);
    const std::string about_numbers = kNumberAbbreviation->sub("NOMOR ", about);
    std::vector<std::string> amends = extract_amended_regulations(full_text, is_amendment);
    if (regulation_id) std::erase(amends, *regulation_id);
    if (amends.empty()) {
        std::optional<std::string> number;
        if (!own.keyword) {
            number = derive_amends_regulation(is_amendment, number_candidates, about_numbers, regulation_number);
        } else if (is_amendment) {
            // The subject names the amended regulation; the second number of the opening is
            // its number only when the first is the document's own.
            if (auto slash = voc::REGULATION_NUMBER_RE->search(about)) {
                std::string n = remove_whitespace(slash->group_view(1));
                if (n.find('/') != std::string::npos) number = n;
            }
            if (!number) number = synthesize_number_year(about_numbers);
            if (!number)
                if (auto read = read_subject_number_year(about_numbers)) number = read->first;
            if (!number && number_candidates.size() >= MIN_CANDIDATES_FOR_AMENDMENT &&
                number_candidates.front() == regulation_number)
                number = number_candidates[1];
            if (number == regulation_number) number.reset();
        }
        // The subject names the kind of the amended regulation ("PERUBAHAN ATAS UNDANG-UNDANG
        // NOMOR 7 TAHUN 2017" in a government regulation in lieu of law); the document's own kind
        // stands in where it names none.
        LegislationType amended_type = type;
        std::optional<std::string> amended_sub_type = sub_type;
        static const re::PatternPtr kAmendedKind = re::compile(R"((?i)(?:\bATAS\s+|\(|^)((?:(?!\bATAS\b|\().)*?)\s*\bNOMOR\b)");
        if (auto kind = kAmendedKind->search(about_numbers)) {
            LegislationType named = resolve_citation_legislation_type(kind->group_view(1));
            if (named != LegislationType::UNKNOWN && named != type) {
                amended_type = named;
                amended_sub_type = extract_legislation_sub_type(named, kind->group_view(1));
            }
        }
        auto derived = qualify_amends_regulation(number, amended_type, amended_sub_type);
        if (derived && derived != regulation_id) amends.push_back(*derived);
    }

    // 14. Legal bases.
    std::vector<std::string> legal_bases = extract_legal_bases(full_text);

    RAZovivadidaVadaduMetadata r;
    r.title = std::move(title);
    r.regulation_number = std::move(regulation_number);
    r.year = year;
    r.is_amendment = is_amendment;
    r.legislation_type = std::string(enum_value(type));
    r.legislation_sub_type = std::move(sub_type);
    r.about = std::move(about);
    r.date = signing;
    r.enacted_on = enacted;
    r.effective_date = effective;
    r.amends_regulations = std::move(amends);
    r.revokes_regulations = std::move(revokes);
    r.legal_bases = std::move(legal_bases);
    r.regulation_id = std::move(regulation_id);
    r.version_tag = build_version_tag(effective, enacted, signing, year);
    return r;
}

}  // namespace qavo_vodoziv::parser::id_regulation
