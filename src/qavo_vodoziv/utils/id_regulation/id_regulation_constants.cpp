// The regulation vocabulary's tables and patterns, built once when the library loads.
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"

#include <algorithm>

namespace qavo_vodoziv::utils::id_regulation {

namespace re = qavo::support::pyre;
using E = RegulationStructure;
using K = RegulationParserMetadataKey;

// Gives the keys strictly between STRUCTURE and TITLE in enum_members order: for the order
// STRUCTURE, A, B, TITLE the result is {A, B}. It relies on both members being present, with
// STRUCTURE first.
std::vector<RegulationParserMetadataKey> structural_keys() {
    std::vector<K> members = enum_members<K>();
    auto first = std::find(members.begin(), members.end(), K::STRUCTURE);
    auto last = std::find(members.begin(), members.end(), K::TITLE);
    return std::vector<K>(first + 1, last);
}

const std::set<RegulationStructure> DOCUMENT_TAIL_STRUCTURES = {E::ENACTMENT_TAIL, E::ANNEX_HEADER, E::ANNEX};
const std::set<RegulationStructure> STRUCTURAL_ANCHOR_STRUCTURES = {
    E::ARTICLE_HEADER, E::POINT_HEADER, E::DECISION_CLAUSE_HEADER, E::INSTRUCTION_HEADER,
    E::CHAPTER_HEADER, E::ANNEX_HEADER, E::EXPLANATION_ARTICLE_HEADER};
// Built during this file's static initialisation from structural_keys(), in declaration order
// after the two sets above.
const std::vector<RegulationParserMetadataKey> STRUCTURAL_METADATA_KEYS = structural_keys();

// Entries are kept in this order. Two words lead to INSERT, so an operation does not map back to a
// single word.
const std::vector<std::pair<std::string, AmendmentOperation>> OPERATION_MAP = {
    {"diubah", AmendmentOperation::UPDATE},
    {"disisipkan", AmendmentOperation::INSERT},
    {"ditambahkan", AmendmentOperation::INSERT},
    {"dihapus", AmendmentOperation::DELETE},
};

// Depth is each level's position in enum_members order, from zero: the first level gets 0, the
// second 1. A smaller depth therefore means a level listed earlier.
const std::map<AmendmentGroupLevel, int> GROUP_LEVEL_DEPTH = [] {
    std::map<AmendmentGroupLevel, int> depth;
    int d = 0;
    for (AmendmentGroupLevel level : enum_members<AmendmentGroupLevel>()) depth[level] = d++;
    return depth;
}();

const std::set<RelationType> OWNED_RELATION_TYPES = {RelationType::CITES, RelationType::MENTIONS_CONCEPT,
                                                     RelationType::CONTAINS_OBLIGATION};

// Covers one to nineteen only, with the teens as single words ("duabelas"). "belas" and "puluh"
// have no entry, so a compound such as "dua puluh" gets no value from number_word_value.
const std::vector<std::pair<std::string, int>> INDONESIAN_NUMBER_MAP = {
    {"satu", 1},       {"dua", 2},          {"tiga", 3},           {"empat", 4},         {"lima", 5},
    {"enam", 6},       {"tujuh", 7},        {"delapan", 8},        {"sembilan", 9},      {"sepuluh", 10},
    {"sebelas", 11},   {"duabelas", 12},    {"tigabelas", 13},     {"empatbelas", 14},   {"limabelas", 15},
    {"enambelas", 16}, {"tujuhbelas", 17},  {"delapanbelas", 18},  {"sembilanbelas", 19},
};

// Keys are lower case and lookup compares exactly, so "Januari" gives nullopt; a month captured by
// a case-insensitive pattern must be lower-cased first.
const std::vector<std::pair<std::string, int>> MONTH_ID = {
    {"januari", 1}, {"februari", 2}, {"maret", 3},     {"april", 4},    {"mei", 5},       {"juni", 6},
    {"juli", 7},    {"agustus", 8},  {"september", 9}, {"oktober", 10}, {"november", 11}, {"desember", 12},
};

namespace {
// A linear scan that returns the value of the first entry whose key equals the whole word, case
// included; no match gives nullopt.
std::optional<int> lookup(const std::vector<std::pair<std::string, int>>& table, std::string_view key) {
    for (const auto& [k, v] : table)
        if (k == key) return v;
    return std::nullopt;
}
}  // namespace

std::optional<int> number_word_value(std::string_view word) { return lookup(INDONESIAN_NUMBER_MAP, word); }
std::optional<int> month_number(std::string_view month) { return lookup(MONTH_ID, month); }

// ---- pieces and patterns, in declaration order ----

const std::string detail::NUMBER_VOCAB = R"re(satu|dua|tiga|empat|lima|enam|tujuh|delapan|sembilan|sepuluh|sebelas|duabelas|tigabelas|empatbelas|limabelas|enambelas|tujuhbelas|delapanbelas|sembilanbelas|belas|puluh)re";
// An optional "ke", one vocabulary word, then further vocabulary words after white space, each
// ending at a word boundary: "kedua puluh satu" matches in full. The possessive *+ never gives
// back words once taken.
const std::string detail::ORDINAL_NUMBER_WORD = std::string(R"re((?:ke)?(?:)re") + detail::NUMBER_VOCAB + R"re()(?:\s+(?:)re" + detail::NUMBER_VOCAB + R"re()\b)*+)re";
// Either FIRST_ORDINAL_WORD or a number word, grouped so that the patterns built from it can
// follow it with more text or anchors.
const std::string detail::ORDINAL_WORD = std::string(R"re((?:)re") + std::string(FIRST_ORDINAL_WORD) + R"re(|)re" + detail::ORDINAL_NUMBER_WORD + R"re())re";
// \s* lets "Pasal5" match too. The group captures the number with its optional capital letter, as
// "5A" from "Pasal 5A".
const std::string ARTICLE_HEADER_CORE = R"re(Pasal\s*(\d+[A-Z]?))re";
// Unlike the Arabic core, the Roman form needs at least one white-space character before the
// number.
const std::string ARTICLE_ROMAN_CORE = R"re(Pasal\s+([IVXLCDM]+))re";
// (?-i:[A-Z]) keeps a letter suffix upper case even inside IGNORECASE patterns: "BAB IIA" takes
// the "A", but "BAB IIa" stops at "BAB II".
const std::string detail::STRUCTURAL_KEYWORD_PATTERN = std::string(R"re((?:BAB\s+[IVXLCDM]+(?-i:[A-Z])?|Bagian\s+)re") + detail::ORDINAL_WORD + R"re((?:\s+(?-i:[A-Z]))?|Subparagraf(?:\s+(?-i:[A-Z]))?|Paragraf\s+\d+(?-i:[A-Z])?))re";
// Whole text only: "Pasal 5" matches, "Pasal 5 ayat (1)" does not.
const LazyPattern ARTICLE_HEADER_RE(std::string(R"re(^)re") + ARTICLE_HEADER_CORE + R"re($)re", re::NOFLAG);
// Only the start must be a header. The boundary rejects a number run into lower-case letters, so
// "Pasal 5A Ketentuan" matches with "5A" and "Pasal 5ab" fails.
const LazyPattern ARTICLE_HEADER_LEAD_RE(std::string(R"re(^)re") + ARTICLE_HEADER_CORE + R"re(\b)re", re::NOFLAG);
// Accepts a header at the start that is not a reference in running text. "Pasal 5 Ketentuan"
// passes. "Pasal 5 ayat (1)", "Pasal 5.", "Pasal 5 ..." and "Pasal 5 yang" (a lower-case word
// next) are rejected.
const LazyPattern ARTICLE_HEADER_PREFIX_RE(std::string(R"re(^)re") + ARTICLE_HEADER_CORE + R"re(\b(?!\s+(?:ayat|huruf|angka)\b|[.;,…]|\s+[.;,…]|\s+\.{2,}|\s+[a-z]))re", re::NOFLAG);
// A zero-width split point at each line that opens an article, so every piece keeps its own "Pasal
// N" line. A line "Pasal 5 ayat ..." is not a split point.
const LazyPattern ARTICLE_SPLIT_RE(R"re((?m)(?=^Pasal\s+\d+[A-Z]?(?!\s+ayat)\b))re", re::NOFLAG);
// Splits a structural title from the article that follows it. "BAB II KETENTUAN UMUM Pasal 1"
// gives title "BAB II KETENTUAN UMUM", title_body " KETENTUAN UMUM" and pasal "Pasal 1". The lazy
// body stops at the first "Pasal" number, and DOTALL lets the body span lines.
const LazyPattern ARTICLE_STRUCTURAL_TRAILING_RE(std::string(R"re((?P<title>)re") + detail::STRUCTURAL_KEYWORD_PATTERN + R"re((?P<title_body>(?:\s.*?\S)?))\s+(?P<pasal>Pasal[ \t]+\d+[A-Z]?))re", re::IGNORECASE | re::DOTALL);
const LazyPattern ARTICLE_ROMAN_RE(std::string(R"re(^)re") + ARTICLE_ROMAN_CORE + R"re($)re", re::NOFLAG);
// The explanation heading of an amendment item, "Pasal II Angka 3" in any case; the groups hold
// the Roman article and the item number.
const LazyPattern EXPLANATION_AMENDMENT_ITEM_RE(R"re(^Pasal\s+([IVXLCDM]+)\s+Angka\s+(\d+)$)re", re::IGNORECASE);
// The number alone on its line, with trailing dots or spaces allowed: "Angka 4." gives "4".
const LazyPattern EXPLANATION_NUMBER_RE(R"re(^Angka\s+(\d+)[\s.]*$)re", re::NOFLAG);
// Needs text after the number whose first character is neither a space nor a dot: "Angka 4. Cukup
// jelas." gives "4" and "Cukup jelas.".
const LazyPattern EXPLANATION_NUMBER_PREFIX_RE(R"re(^Angka\s+(\d+)[\s.]*([^\s.].*)$)re", re::DOTALL);
// There is no end anchor and the title is optional: "BAB III" gives "III" with no title group.
const LazyPattern CHAPTER_RE(R"re(^BAB\s+([IVXLCDM]+)(?:\s+(.+))?)re", re::NOFLAG);
// A title is taken only when its first letter is not lower case, since the lookahead switches
// IGNORECASE off. So "Bagian Kedua Umum" gives part_number "Kedua" and title "Umum".
const LazyPattern PART_RE(std::string(R"re(^Bagian\s+(?P<part_number>)re") + detail::ORDINAL_WORD + R"re()(?:\s+(?!(?-i:[a-z]))(?P<title>.+))?$)re", re::IGNORECASE);
// The title must start with a non-space character; without a title the whole line must be
// "Paragraf N".
const LazyPattern PARAGRAPH_RE(R"re(^Paragraf\s+(\d+)(?:\s+(\S.*))?$)re", re::NOFLAG);
const LazyPattern SUBPARAGRAPH_RE(R"re(^Subparagraf\s+(\d+)(?:\s+(\S.*))?$)re", re::NOFLAG);
// DOTALL lets the memorandum title and "NOMOR" sit on different lines.
const LazyPattern OFFICIAL_MEMORANDUM_TITLE_RE(R"re(^SURAT EDARAN\b.*NOMOR)re", re::IGNORECASE | re::DOTALL);
// A point header is digits, a dot and a space at the start: "3. " gives "3".
const LazyPattern OFFICIAL_MEMORANDUM_POINT_HEADER_RE(R"re(^(\d+)\.\s)re", re::NOFLAG);
// One or more letters followed by "." or ")", or digits followed by ")": "a.", "b)" and "1)". "1."
// is left to the point header.
const std::string detail::OFFICIAL_MEMORANDUM_SUB_POINT_MARKER = R"re((?:[a-z]+[.)]|\d+\)))re";
const LazyPattern OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE(std::string(R"re(^)re") + detail::OFFICIAL_MEMORANDUM_SUB_POINT_MARKER + R"re(\s)re", re::NOFLAG);
// Splits before an inline marker that follows "; dan" or "; atau". The lookahead leaves the marker
// and its space at the head of the next piece.
const LazyPattern OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE(std::string(R"re(;\s*(?:dan|atau)\s+(?=)re") + detail::OFFICIAL_MEMORANDUM_SUB_POINT_MARKER + R"re(\s))re", re::IGNORECASE);
const LazyPattern OFFICIAL_MEMORANDUM_CLOSING_RE(R"re(^Demikian\b)re", re::IGNORECASE);
// Matches only when the line holds the word with nothing after it but spaces and colons.
const LazyPattern DECISION_DECLARATION_RE(R"re(^MEMUTUSKAN[\s:]*$)re", re::IGNORECASE);
// An optional "Menetapkan :" lead, then the ordinal, then optionally a colon and the rest. Text
// after the ordinal without a colon fails the end anchor, and DOTALL lets the rest span lines.
const LazyPattern DECISION_CLAUSE_HEADER_RE(std::string(R"re(^(?:Menetapkan\s*:\s*)?(?P<clause_number>)re") + detail::ORDINAL_WORD + R"re()(?:\s*:.*)?$)re", re::IGNORECASE | re::DOTALL);
// Not anchored at the start, but the colon with optional spaces must end the text.
const LazyPattern INSTRUCTION_DECLARATION_RE(R"re(menginstruksikan\s*:\s*$)re", re::IGNORECASE);
const LazyPattern INSTRUCTION_HEADER_RE(std::string(R"re(^(?:UNTUK\s+)?(?P<instruction_number>)re") + detail::ORDINAL_WORD + R"re()(?:\s*:.*)?$)re", re::IGNORECASE | re::DOTALL);
const LazyPattern DISTRIBUTION_LIST_RE(R"re(^Tembusan\b)re", re::IGNORECASE);
// The lookahead needs a numbered item or the end right after the lead: "Mengingat : 1. " matches
// up to the item, while "Mengingat bahwa" does not.
const LazyPattern PREAMBLE_LIST_RE(R"re(^(?:Kepada(?:\s+Yth\.?)?|Yth\.|Mengingat)\s*:?\s*(?=\d+\.\s|$))re", re::IGNORECASE);
// Any of four dash characters on each side of the number, as "- 12 -" or "– 3 –".
const std::string PAGE_NUMBER_BOILERPLATE_PATTERN = R"re([-–—−]\s*\d+\s*[-–—−])re";
const LazyPattern PAGE_NUMBER_BOILERPLATE_RE(PAGE_NUMBER_BOILERPLATE_PATTERN, re::NOFLAG);
// At the start only, and it takes the spaces after the number, so removing the match leaves the
// text at its first word.
const LazyPattern LEADING_PAGE_NUMBER_RE(std::string(R"re(^)re") + PAGE_NUMBER_BOILERPLATE_PATTERN + R"re(\s*)re", re::NOFLAG);
// The masthead may be followed by a page number, which is then part of the same match.
const LazyPattern PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE(std::string(R"re(PRESIDEN\s+REPUBLIK\s+INDONESIA(?:\s+)re") + PAGE_NUMBER_BOILERPLATE_PATTERN + R"re()?)re", re::NOFLAG);
// The name after the verb starts with a letter and holds at most 25 characters of word characters,
// dots, hyphens and spaces.
const LazyPattern SCANNER_WATERMARK_BOILERPLATE_RE(R"re((?:Scanned|Digitised|Digitized|Dipindai)\s+(?:by|with|using|dengan|oleh)\s+[a-z][\w.\- ]{0,24})re", re::IGNORECASE);
// The whole text, in any case, must be the stamp.
const LazyPattern PAGE_SK_STAMP_RE(R"re(^SK No \d+ A$)re", re::IGNORECASE);
// The whole text must be one bracketed placeholder that begins "image_".
const LazyPattern IMAGE_PLACEHOLDER_ELEMENT_RE(R"re(^\[image_[^\]]+\]$)re", re::NOFLAG);
const LazyPattern AMENDMENT_INDICATOR_RE(R"re(PERUBAHAN)re", re::IGNORECASE);
// Case-sensitive and at the start, so only the upper-case heading word counts.
const LazyPattern EXPLANATION_RE(R"re(^PENJELASAN\b)re", re::NOFLAG);
const LazyPattern PASAL_DEMI_PASAL_RE(R"re(PASAL\s+DEMI\s+PASAL)re", re::IGNORECASE);
// A Roman or Arabic number with an optional dotted suffix, as "II", "3" or "II.A"; the annex
// patterns wrap it as optional.
const std::string ANNEX_NUMBER_PATTERN = R"re((?P<number>(?:[IVXLCDM]+|\d+)(?:\.[A-Za-z0-9]+)?)\b)re";
const LazyPattern ANNEX_HEADING_RE(std::string(R"re(^(?:SALINAN\s+)?LAMPIRAN(?:\s+)re") + ANNEX_NUMBER_PATTERN + R"re()?\s*$)re", re::IGNORECASE);
// A heading that names the regulation it belongs to: a type word after the optional number, then
// "NOMOR" later, with DOTALL letting this span lines.
const LazyPattern ANNEX_REFERENCE_HEADING_RE(std::string(R"re(^(?:SALINAN\s+)?LAMPIRAN(?:\s+)re") + ANNEX_NUMBER_PATTERN + R"re()?\s+(?:PERATURAN|UNDANG-UNDANG|KEPUTUSAN|INSTRUKSI|SURAT\s+EDARAN|KETETAPAN)\b.*\bNOMOR\b)re", re::IGNORECASE | re::DOTALL);
// Same text as ANNEX_HEADING_RE but without IGNORECASE, so only an upper-case "LAMPIRAN" line
// matches.
const LazyPattern ANNEX_BARE_HEADING_LINE_RE(std::string(R"re(^(?:SALINAN\s+)?LAMPIRAN(?:\s+)re") + ANNEX_NUMBER_PATTERN + R"re()?\s*$)re", re::NOFLAG);
const LazyPattern ANNEX_SALINAN_ONLY_RE(R"re(^SALINAN\s*$)re", re::IGNORECASE);
const std::string ANNEX_NON_HEADING_FOLLOWER_PATTERN = R"re(INI|YANG|SEBAGAIMANA|MERUPAKAN)re";
// The number is possessive, so once taken it is not given back to satisfy the lookaheads.
// "LAMPIRAN I PERATURAN" matches; "LAMPIRAN INI" and a bare "LAMPIRAN" fail. "LAMPIRAN I" alone
// also fails, because dropping "I" to escape (?!$) is not allowed.
const LazyPattern ANNEX_LOOSE_HEADING_RE(std::string(R"re(^(?:SALINAN\s+)?LAMPIRAN\b(?:\s+)re") + ANNEX_NUMBER_PATTERN + R"re()?+(?!\s+(?:)re" + ANNEX_NON_HEADING_FOLLOWER_PATTERN + R"re()\b)(?!$))re", re::IGNORECASE);
const LazyPattern CLOSING_START_RE(R"re(^Agar setiap orang mengetahuinya)re", re::IGNORECASE);
// CLOSING_START_RE's phrase plus the three formulas that start an enactment block, captured as
// group 1.
const LazyPattern ENACTMENT_START_RE(R"re(^(Agar setiap orang mengetahuinya|Ditetapkan di|Dikeluarkan di|Diundangkan di))re", re::IGNORECASE);
// Case-sensitive and at the start only.
const LazyPattern GAZETTE_HEADER_START_RE(R"re(^LEMBARAN NEGARA)re", re::NOFLAG);
// The leading item number: "12." gives "12".
const LazyPattern AMENDMENT_ITEM_RE(R"re(^(\d+)\.)re", re::NOFLAG);
// The four words that OPERATION_MAP lists. Under IGNORECASE the capture may be "Diubah", which the
// lower-case keys there do not equal.
const LazyPattern AMENDMENT_OPERATION_RE(R"re(\b(diubah|disisipkan|ditambahkan|dihapus)\b)re", re::IGNORECASE);
const std::string detail::AMENDMENT_DIRECTIVE_LEAD_WORDS = R"re((?:Ketentuan|Pasal|Bagian|BAB|Bab|Paragraf|Di\s*antara|Setelah|Judul|Penjelasan|Lampiran))re";
// [\s.]* accepts stray dots or spaces after the number, as in "3.. Pasal". The lead word must end
// at a word boundary.
const LazyPattern AMENDMENT_DIRECTIVE_LEAD_RE(std::string(R"re(^\d+\.[\s.]*)re") + detail::AMENDMENT_DIRECTIVE_LEAD_WORDS + R"re(\b)re", re::NOFLAG);
// NOFLAG makes only the listed capitalisations count, so both "BAB" and "Bab" appear in the lead
// words.
const LazyPattern AMENDMENT_DIRECTIVE_LEAD_UNNUMBERED_RE(std::string(R"re(^)re") + detail::AMENDMENT_DIRECTIVE_LEAD_WORDS + R"re(\b)re", re::NOFLAG);
// Any one structural unit named in a directive, found anywhere in it.
const LazyPattern AMENDMENT_DIRECTIVE_SUBJECT_RE(R"re(\bPasal\s+(?:\d+[A-Z]?|[IVXLCDM]+)\b|\bBAB\s+[IVXLCDM]+\b|\b(?:Bagian|Subbagian)\s+(?:Ke\w+|[IVXLCDM]+|\d+)\b|\b(?:Paragraf|Subparagraf)\s+\d+\b)re", re::IGNORECASE);
// A leading count, an optional parenthesised word, then the kind of group inserted: "2 (dua)
// Bagian" matches.
const LazyPattern GROUP_INSERT_KIND_RE(R"re(^\s*\d+\s*(?:\([^)]*\)\s*)?(?:Bagian|BAB|Paragraf)\b)re", re::IGNORECASE);
// At most one of the groups chapter, part, subparagraph and paragraph takes part in a match, and
// which one tells the level whose title is meant.
const LazyPattern AMENDMENT_GROUP_SUBJECT_RE(std::string(R"re(^\d+\.[\s.]*Judul\s+(?:BAB\s+(?P<chapter>[IVXLCDM]+)|Bagian\s+(?P<part>)re") + detail::ORDINAL_WORD + R"re()|Subparagraf\s+(?P<subparagraph>\d+)|Paragraf\s+(?P<paragraph>\d+))\b)re", re::IGNORECASE);
const LazyPattern AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE(std::string(R"re(^Judul\s+(?:BAB\s+(?P<chapter>[IVXLCDM]+)|Bagian\s+(?P<part>)re") + detail::ORDINAL_WORD + R"re()|Subparagraf\s+(?P<subparagraph>\d+)|Paragraf\s+(?P<paragraph>\d+))\b)re", re::IGNORECASE);
// The same four groups as the subject patterns, after "dalam", anywhere in the text.
const LazyPattern AMENDMENT_GROUP_LOCATIVE_RE(std::string(R"re(\bdalam\s+(?:BAB\s+(?P<chapter>[IVXLCDM]+)|Bagian\s+(?P<part>)re") + detail::ORDINAL_WORD + R"re()|Subparagraf\s+(?P<subparagraph>\d+)|Paragraf\s+(?P<paragraph>\d+))\b)re", re::IGNORECASE);
// [^.]* keeps "tetap" within the item's text before its next dot.
const LazyPattern TETAP_ONLY_ITEM_RE(R"re(^(\d+)\.[^.]*\btetap\b)re", re::IGNORECASE);
// Captures the target article's number with its optional capital letter, as "5A".
const LazyPattern TARGET_ARTICLE_RE(R"re(\bPasal\s+(\d+[A-Z]?)\b)re", re::NOFLAG);
const LazyPattern STATE_GAZETTE_CONTEXT_RE(R"re((LEMBARAN NEGARA|TAMBAHAN LEMBARAN NEGARA))re", re::IGNORECASE);
// \s* between each pair of words accepts words run together as well as split across spaces.
const LazyPattern STATE_GAZETTE_DECLARATION_RE(R"re(LEMBARAN\s*NEGARA\s*REPUBLIK\s*INDONESIA\s*TAHUN\s*[0-9]{4}\s*NOMOR\s*[0-9]+\b|TAMBAHAN\s*LEMBARAN\s*NEGARA\s*REPUBLIK\s*INDONESIA\s*NOMOR\s*[0-9]+\b)re", re::NOFLAG);
const LazyPattern COURT_CONTEXT_RE(R"re(\b(Putusan|Mahkamah)\b)re", re::IGNORECASE);
// "NOMOR : KEP-12/MEN/2004" captures "KEP-12/MEN/2004" in group 1 and "KEP-" in group 2. The slash
// segments repeat, and IGNORECASE lets the letter prefix be lower case too.
const LazyPattern REGULATION_NUMBER_RE(R"re(NOMOR(?:\s*:\s*|\s+)(((?:[A-Z]+)(?:\s*[-]\s*))?\d+(?:\s*/\s*[\w.]+)*))re", re::IGNORECASE);
// (?-i:...) keeps the one-to-five-letter prefix upper case while "NOMOR" and "TAHUN" match in any
// case.
const LazyPattern NOMOR_TAHUN_ALPHA_RE(R"re(NOMOR\s+(?-i:([A-Z]{1,5}\.?\s+\d+[A-Z]?))\s+TAHUN\s+(\d{4}))re", re::IGNORECASE);
// (?-i:...) keeps the Roman number upper case; group 2 is the four-digit year.
const LazyPattern NOMOR_TAHUN_ROMAN_RE(R"re(NOMOR\s+(?-i:([IVXLCDM]+))\s+TAHUN\s+(\d{4}))re", re::IGNORECASE);
const std::string detail::NOMOR_TAHUN_QUALIFIER = R"re((?:\s+[A-Za-z]{2,4}\.)?)re";
// An Arabic number and a year, with the optional short dotted qualifier from
// detail::NOMOR_TAHUN_QUALIFIER between them: "NOMOR 12 TAHUN 2003" gives "12" and "2003".
const LazyPattern NOMOR_TAHUN_RE(std::string(R"re(NOMOR\s+(\d+))re") + detail::NOMOR_TAHUN_QUALIFIER + R"re(\s+TAHUN\s+(\d{4}))re", re::IGNORECASE);
// Whole four-digit years from 1900 to 2099 only.
const LazyPattern YEAR_RE(R"re(\b(20\d{2}|19\d{2})\b)re", re::NOFLAG);
// The stop phrases take any white space between their words, as a text layer sets them
// ("DENGAN  RAHMAT  TUHAN", "PRESIDEN  REPUBLIK  INDONESIA," with two blanks): else the subject runs
// on into the opening formula.
const LazyPattern TENTANG_RE(
    R"re((?i)TENTANG\s+((?:(?!DENGAN\s+RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN|PRESIDEN\s+REPUBLIK\s+INDONESIA,)[\s\S])+))re",
    re::NOFLAG);
// The block also ends at "MEMUTUSKAN" set with its letters spaced apart ("M E M U T U S K A N"),
// as the text layers of letter-spaced headings give it: else it runs on through the body.
const LazyPattern LEGAL_BASIS_BLOCK_RE(
    R"re((?i)Mengingat\s*:\s*((?:(?!M\s*E\s*M\s*U\s*T\s*U\s*S\s*K\s*A\s*N)[\s\S])+))re", re::NOFLAG);
// A zero-width split before each line starting with "N. ", keeping each number with its item.
const LazyPattern LEGAL_BASIS_ITEM_SPLIT_RE(R"re((?m)(?=^\d+\.\s))re", re::NOFLAG);
// Allows up to two words, taken lazily, between the keywords: "PERUBAHAN ATAS" and "PERUBAHAN
// KEDUA ATAS" both match, while three words in between do not.
const LazyPattern AMENDMENT_SUBJECT_RE(R"re(^\s*PERUBAHAN(?:\s+\w+){0,2}?\s+ATAS\b)re", re::IGNORECASE);
// DOT is not given, so "PENETAPAN" and "MENJADI UNDANG" must be on the same line.
const LazyPattern RATIFICATION_RE(R"re(^\s*PENETAPAN\b.*MENJADI\s+UNDANG)re", re::IGNORECASE);
// The letters between a slash and the next dot: "12/PMK.03/2010" gives "PMK".
const LazyPattern LEGISLATION_TYPE_FROM_NUMBER_RE(R"re(/([A-Z]+)\.)re", re::IGNORECASE);
// The closing formulas take any white space between their words, as a text layer sets them
// ("pada tanggal  7 Oktober 2013", "13  Mei", "Ditetapkan di Jakarta" and its date on two lines):
// else the place runs on to the next formula's date, and the promulgation is read as the enactment.
const std::string detail::DATE_FORMULA_TAIL = R"re(\s+di\s+[\s\S]+?pada\s+tanggal\s+(\d{1,2})\s+(\w+)\s+(\d{4}))re";
// The four formulas share one tail. Groups 1 to 3 are the day, the month word and the year, and
// the lazy place stops at the first "pada tanggal".
const LazyPattern DITETAPKAN_RE(R"re(Ditetapkan)re" + detail::DATE_FORMULA_TAIL, re::IGNORECASE);
const LazyPattern DISAHKAN_RE(R"re(Disahkan)re" + detail::DATE_FORMULA_TAIL, re::IGNORECASE);
const LazyPattern DIUNDANGKAN_RE(R"re(Diundangkan)re" + detail::DATE_FORMULA_TAIL, re::IGNORECASE);
const LazyPattern ISSUANCE_RE(R"re(Dikeluarkan)re" + detail::DATE_FORMULA_TAIL, re::IGNORECASE);
// The effective-date clause, with any white space between its words ("berlaku pada tanggal" and
// "diundangkan" on two lines).
const LazyPattern EFFECTIVE_DATE_RE(
    R"re((?:mulai|ini)\s+berlaku\s+pada\s+tanggal\s+(?:(\d{1,2})\s+(\w+)\s+(\d{4})|(diundangkan)|(ditetapkan|dikeluarkan)))re",
    re::IGNORECASE);
// Any case, with white space of any width between the words.
const LazyPattern REVOCATION_INDICATOR_RE(R"re(dicabut\s+dan\s+dinyatakan\s+tidak\s+berlaku)re", re::IGNORECASE);
// "Undang- Undang", "Undang-" and "Undang" on two lines: a type word the text layer broke at its
// hyphen. The patterns built from this piece (citations, revocation items, amendment
// declarations) read it as "Undang-Undang".
const std::string detail::CITED_REGULATION_TYPE = R"re((?:Peraturan|Undang-\s*Undang|Keputusan|Instruksi|Surat\s+Edaran|Ketetapan))re";
// A slash segment may hold a hyphen between its words ("01/Ka-BAPETEN/V-99", "16/M-IND/PER/2/2011"):
// else the number is cut at the hyphen ("01/Ka").
const std::string detail::CITED_REGULATION_NUMBER = R"re((?:[A-Z]+[-.])?\d+(?:\s*/\s*[\w.]+(?:-[\w.]+)*)*)re";
// "Undang-Undang Nomor 13 Tahun 2003" gives type "Undang-Undang", number "13" and year "2003". A
// longer type takes up to 120 more characters lazily, as "Peraturan Pemerintah" before "Nomor".
const LazyPattern REGULATION_CITATION_RE(std::string(R"re(\b(?P<type>)re") + detail::CITED_REGULATION_TYPE + R"re([\w\s-]{0,120}?)\s+Nomor\s+(?P<number>)re" + detail::CITED_REGULATION_NUMBER + R"re())re" + detail::NOMOR_TAHUN_QUALIFIER + R"re((?:\s+Tahun\s+(?P<year>\d{4}))?)re", re::IGNORECASE);
// Cited regulation types plus the unit words that may open a revocation item.
const std::string detail::REVOCATION_ITEM_OPENER = std::string(R"re((?:)re") + detail::CITED_REGULATION_TYPE + R"re(|Paragraf|Subparagraf|Lampiran|Bab|Bagian|Pasal))re";
// An item starts at a line start or after a colon or semicolon mid-line. Group 1 is the letter
// marker, as "b" from "; b. Pasal 3".
const LazyPattern REVOCATION_ITEM_SPLIT_RE(std::string(R"re((?m)(?:^|(?<=[:;])\s*)([a-z]+)[.)]\s+)re") + detail::REVOCATION_ITEM_OPENER + R"re(\b)re", re::IGNORECASE);
const std::string detail::REVOCATION_SCOPE_UNIT_CORE = R"re((?:Pasal\s+(?P<pasal_num>\d+[A-Z]?|[IVXLCDM]+)|ayat\s*\(\s*\d+\s*\)|huruf\s+[A-Za-z]{1,3}|angka\s+(?:\d+|[IVXLCDM]+)|(?P<scope_anchor>Subbagian|Subparagraf|Bagian|Bab|Paragraf|Lampiran)(?:\s+(?:Ke\w+|[IVXLCDM]+|\d+))?))re";
// Anchored at the end, so the whole remaining scope text must close with one unit; the leading
// variant below has no anchor.
const LazyPattern REVOCATION_SCOPE_UNIT_RE(detail::REVOCATION_SCOPE_UNIT_CORE + R"re($)re", re::IGNORECASE);
// The same unit core with no anchor; pasal_num and scope_anchor are set only for the unit kinds
// that name them.
const LazyPattern REVOCATION_SCOPE_UNIT_LEADING_RE(detail::REVOCATION_SCOPE_UNIT_CORE, re::IGNORECASE);
// The connector must end the text, so the scope text ends in a joining word or punctuation.
const LazyPattern REVOCATION_SCOPE_CONNECTOR_RE(R"re((?:sampai\s+dengan|dan\s*/\s*atau|serta|\bdan\b|,|;)$)re", re::IGNORECASE);
// "sepanjang" after an article reference or after a comma marks a scope that does not fall on
// whole units.
const LazyPattern REVOCATION_ARBITRARY_SCOPE_RE(R"re(Pasal\s+(?:\d+[A-Z]?|[IVXLCDM]+)\b.*\bsepanjang\b|,\s*sepanjang\b)re", re::IGNORECASE);
// Either the opener phrase anywhere, or "mengubah" at a line start (inline (?m:^)) followed by a
// cited type word, which the lookahead does not consume.
const LazyPattern AMENDMENT_DECLARATION_RE(std::string(R"re((?P<opener>beberapa\s+ketentuan\s+dalam)|(?P<verb>(?m:^)[ \t]*mengubah\s+(?=)re") + detail::CITED_REGULATION_TYPE + R"re()))re", re::IGNORECASE);
// A numbered item at any line start, with leading spaces allowed.
const LazyPattern AMENDMENT_QUOTED_ITEM_RE(R"re((?m)^\s*\d+\.\s)re", re::NOFLAG);
// A line holding only a Roman article header, as "Pasal II".
const LazyPattern AMENDMENT_ROMAN_ARTICLE_BOUND_RE(std::string(R"re((?m)^)re") + ARTICLE_ROMAN_CORE + R"re(\s*$)re", re::NOFLAG);
// Clause numbers like "(1)" or "(2a)" at line starts, taking the spaces after them.
const LazyPattern CLAUSE_SPLIT_RE(R"re((?m)^(\(\d+[a-z]?\))\s*)re", re::NOFLAG);
// "Pasal 5 ayat (2)" gives "5" and "2".
const LazyPattern CITATION_ARTICLE_CLAUSE_RE(R"re(\bPasal\s+(\d+[A-Z]?)\s+ayat\s+\((\d+[a-z]?)\))re", re::IGNORECASE);
// The boundary after the number keeps "Pasal 12 ayat (1)" from reading as a citation of Pasal 1.
const LazyPattern CITATION_ARTICLE_RE(R"re(\bPasal\s+(\d+[A-Z]?)\b(?!\s+ayat\b))re", re::IGNORECASE);
// A clause number cited without an article: "ayat (3)" gives "3".
const LazyPattern CITATION_CLAUSE_ONLY_RE(R"re(\bayat\s+\((\d+[a-z]?)\))re", re::IGNORECASE);
// A clause joined to the one before: ", ayat (3)" or "dan ayat (3)" gives "3".
const LazyPattern CITATION_COORDINATED_CLAUSE_RE(R"re((?:dan|,|atau|serta)\s+ayat\s+\((\d+[a-z]?)\))re", re::IGNORECASE);
const LazyPattern ARTICLE_KEYWORD_RE(R"re(\bPasal\b)re", re::IGNORECASE);
// The text must end with the tax term and white space after it.
const LazyPattern CITATION_TAX_TERM_PREFIX_RE(R"re(\b(?:PPh|Pajak\s+Penghasilan)\s+$)re", re::IGNORECASE);

// Three headers that start an inserted section, built with LazyPattern's one-argument constructor;
// they are not listed in named_patterns.
const std::array<LazyPattern, 3> INSERT_SECTION_HEADER_RES = {
    LazyPattern(R"re(^Bagian\s+(?:Ke\w+|Pertama)\b)re"),
    LazyPattern(R"re(^BAB\s+[IVXLCDM]+[A-Z]?\b)re"),
    LazyPattern(R"re(^Paragraf\s+\d+[A-Z]?\b)re"),
};

namespace {

/// A named pattern's entry: its text and flags as the pattern holds them.
NamedPattern named(std::string_view name, const LazyPattern& pattern) {
    // Each entry keeps the name, the pattern's text and flags as the pattern reports them, and the
    // pattern's address.
    return {name, pattern.pattern(), pattern.flags(), &pattern};
}

}  // namespace

// Built once, on the first call; the entries follow the declaration order above.
const std::vector<NamedPattern>& named_patterns() {
    static const std::vector<NamedPattern> table = {
        named("ARTICLE_HEADER_RE", ARTICLE_HEADER_RE),
        named("ARTICLE_HEADER_LEAD_RE", ARTICLE_HEADER_LEAD_RE),
        named("ARTICLE_HEADER_PREFIX_RE", ARTICLE_HEADER_PREFIX_RE),
        named("ARTICLE_SPLIT_RE", ARTICLE_SPLIT_RE),
        named("ARTICLE_STRUCTURAL_TRAILING_RE", ARTICLE_STRUCTURAL_TRAILING_RE),
        named("ARTICLE_ROMAN_RE", ARTICLE_ROMAN_RE),
        named("EXPLANATION_AMENDMENT_ITEM_RE", EXPLANATION_AMENDMENT_ITEM_RE),
        named("EXPLANATION_NUMBER_RE", EXPLANATION_NUMBER_RE),
        named("EXPLANATION_NUMBER_PREFIX_RE", EXPLANATION_NUMBER_PREFIX_RE),
        named("CHAPTER_RE", CHAPTER_RE),
        named("PART_RE", PART_RE),
        named("PARAGRAPH_RE", PARAGRAPH_RE),
        named("SUBPARAGRAPH_RE", SUBPARAGRAPH_RE),
        named("OFFICIAL_MEMORANDUM_TITLE_RE", OFFICIAL_MEMORANDUM_TITLE_RE),
        named("OFFICIAL_MEMORANDUM_POINT_HEADER_RE", OFFICIAL_MEMORANDUM_POINT_HEADER_RE),
        named("OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE", OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE),
        named("OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE", OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE),
        named("OFFICIAL_MEMORANDUM_CLOSING_RE", OFFICIAL_MEMORANDUM_CLOSING_RE),
        named("DECISION_DECLARATION_RE", DECISION_DECLARATION_RE),
        named("DECISION_CLAUSE_HEADER_RE", DECISION_CLAUSE_HEADER_RE),
        named("INSTRUCTION_DECLARATION_RE", INSTRUCTION_DECLARATION_RE),
        named("INSTRUCTION_HEADER_RE", INSTRUCTION_HEADER_RE),
        named("DISTRIBUTION_LIST_RE", DISTRIBUTION_LIST_RE),
        named("PREAMBLE_LIST_RE", PREAMBLE_LIST_RE),
        named("PAGE_NUMBER_BOILERPLATE_RE", PAGE_NUMBER_BOILERPLATE_RE),
        named("LEADING_PAGE_NUMBER_RE", LEADING_PAGE_NUMBER_RE),
        named("PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE", PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE),
        named("SCANNER_WATERMARK_BOILERPLATE_RE", SCANNER_WATERMARK_BOILERPLATE_RE),
        named("PAGE_SK_STAMP_RE", PAGE_SK_STAMP_RE),
        named("IMAGE_PLACEHOLDER_ELEMENT_RE", IMAGE_PLACEHOLDER_ELEMENT_RE),
        named("AMENDMENT_INDICATOR_RE", AMENDMENT_INDICATOR_RE),
        named("EXPLANATION_RE", EXPLANATION_RE),
        named("PASAL_DEMI_PASAL_RE", PASAL_DEMI_PASAL_RE),
        named("ANNEX_HEADING_RE", ANNEX_HEADING_RE),
        named("ANNEX_REFERENCE_HEADING_RE", ANNEX_REFERENCE_HEADING_RE),
        named("ANNEX_BARE_HEADING_LINE_RE", ANNEX_BARE_HEADING_LINE_RE),
        named("ANNEX_SALINAN_ONLY_RE", ANNEX_SALINAN_ONLY_RE),
        named("ANNEX_LOOSE_HEADING_RE", ANNEX_LOOSE_HEADING_RE),
        named("CLOSING_START_RE", CLOSING_START_RE),
        named("ENACTMENT_START_RE", ENACTMENT_START_RE),
        named("GAZETTE_HEADER_START_RE", GAZETTE_HEADER_START_RE),
        named("AMENDMENT_ITEM_RE", AMENDMENT_ITEM_RE),
        named("AMENDMENT_OPERATION_RE", AMENDMENT_OPERATION_RE),
        named("AMENDMENT_DIRECTIVE_LEAD_RE", AMENDMENT_DIRECTIVE_LEAD_RE),
        named("AMENDMENT_DIRECTIVE_LEAD_UNNUMBERED_RE", AMENDMENT_DIRECTIVE_LEAD_UNNUMBERED_RE),
        named("AMENDMENT_DIRECTIVE_SUBJECT_RE", AMENDMENT_DIRECTIVE_SUBJECT_RE),
        named("GROUP_INSERT_KIND_RE", GROUP_INSERT_KIND_RE),
        named("AMENDMENT_GROUP_SUBJECT_RE", AMENDMENT_GROUP_SUBJECT_RE),
        named("AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE", AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE),
        named("AMENDMENT_GROUP_LOCATIVE_RE", AMENDMENT_GROUP_LOCATIVE_RE),
        named("TETAP_ONLY_ITEM_RE", TETAP_ONLY_ITEM_RE),
        named("TARGET_ARTICLE_RE", TARGET_ARTICLE_RE),
        named("STATE_GAZETTE_CONTEXT_RE", STATE_GAZETTE_CONTEXT_RE),
        named("STATE_GAZETTE_DECLARATION_RE", STATE_GAZETTE_DECLARATION_RE),
        named("COURT_CONTEXT_RE", COURT_CONTEXT_RE),
        named("REGULATION_NUMBER_RE", REGULATION_NUMBER_RE),
        named("NOMOR_TAHUN_ALPHA_RE", NOMOR_TAHUN_ALPHA_RE),
        named("NOMOR_TAHUN_ROMAN_RE", NOMOR_TAHUN_ROMAN_RE),
        named("NOMOR_TAHUN_RE", NOMOR_TAHUN_RE),
        named("YEAR_RE", YEAR_RE),
        named("TENTANG_RE", TENTANG_RE),
        named("LEGAL_BASIS_BLOCK_RE", LEGAL_BASIS_BLOCK_RE),
        named("LEGAL_BASIS_ITEM_SPLIT_RE", LEGAL_BASIS_ITEM_SPLIT_RE),
        named("AMENDMENT_SUBJECT_RE", AMENDMENT_SUBJECT_RE),
        named("RATIFICATION_RE", RATIFICATION_RE),
        named("LEGISLATION_TYPE_FROM_NUMBER_RE", LEGISLATION_TYPE_FROM_NUMBER_RE),
        named("DITETAPKAN_RE", DITETAPKAN_RE),
        named("DISAHKAN_RE", DISAHKAN_RE),
        named("DIUNDANGKAN_RE", DIUNDANGKAN_RE),
        named("ISSUANCE_RE", ISSUANCE_RE),
        named("EFFECTIVE_DATE_RE", EFFECTIVE_DATE_RE),
        named("REVOCATION_INDICATOR_RE", REVOCATION_INDICATOR_RE),
        named("REGULATION_CITATION_RE", REGULATION_CITATION_RE),
        named("REVOCATION_ITEM_SPLIT_RE", REVOCATION_ITEM_SPLIT_RE),
        named("REVOCATION_SCOPE_UNIT_RE", REVOCATION_SCOPE_UNIT_RE),
        named("REVOCATION_SCOPE_UNIT_LEADING_RE", REVOCATION_SCOPE_UNIT_LEADING_RE),
        named("REVOCATION_SCOPE_CONNECTOR_RE", REVOCATION_SCOPE_CONNECTOR_RE),
        named("REVOCATION_ARBITRARY_SCOPE_RE", REVOCATION_ARBITRARY_SCOPE_RE),
        named("AMENDMENT_DECLARATION_RE", AMENDMENT_DECLARATION_RE),
        named("AMENDMENT_QUOTED_ITEM_RE", AMENDMENT_QUOTED_ITEM_RE),
        named("AMENDMENT_ROMAN_ARTICLE_BOUND_RE", AMENDMENT_ROMAN_ARTICLE_BOUND_RE),
        named("CLAUSE_SPLIT_RE", CLAUSE_SPLIT_RE),
        named("CITATION_ARTICLE_CLAUSE_RE", CITATION_ARTICLE_CLAUSE_RE),
        named("CITATION_ARTICLE_RE", CITATION_ARTICLE_RE),
        named("CITATION_CLAUSE_ONLY_RE", CITATION_CLAUSE_ONLY_RE),
        named("CITATION_COORDINATED_CLAUSE_RE", CITATION_COORDINATED_CLAUSE_RE),
        named("ARTICLE_KEYWORD_RE", ARTICLE_KEYWORD_RE),
        named("CITATION_TAX_TERM_PREFIX_RE", CITATION_TAX_TERM_PREFIX_RE),
    };
    return table;
}

// Pieces are plain strings, not patterns: flags 0 and a null pointer mark them. Names of pieces
// kept in detail begin with an underscore.
const std::vector<NamedPattern>& named_pieces() {
    static const std::vector<NamedPattern> table = {
        {"_NUMBER_VOCAB", detail::NUMBER_VOCAB, 0, nullptr},
        {"_ORDINAL_NUMBER_WORD", detail::ORDINAL_NUMBER_WORD, 0, nullptr},
        {"_ORDINAL_WORD", detail::ORDINAL_WORD, 0, nullptr},
        {"ARTICLE_HEADER_CORE", ARTICLE_HEADER_CORE, 0, nullptr},
        {"ARTICLE_ROMAN_CORE", ARTICLE_ROMAN_CORE, 0, nullptr},
        {"_STRUCTURAL_KEYWORD_PATTERN", detail::STRUCTURAL_KEYWORD_PATTERN, 0, nullptr},
        {"_OFFICIAL_MEMORANDUM_SUB_POINT_MARKER", detail::OFFICIAL_MEMORANDUM_SUB_POINT_MARKER, 0, nullptr},
        {"PAGE_NUMBER_BOILERPLATE_PATTERN", PAGE_NUMBER_BOILERPLATE_PATTERN, 0, nullptr},
        {"ANNEX_NUMBER_PATTERN", ANNEX_NUMBER_PATTERN, 0, nullptr},
        {"ANNEX_NON_HEADING_FOLLOWER_PATTERN", ANNEX_NON_HEADING_FOLLOWER_PATTERN, 0, nullptr},
        {"_AMENDMENT_DIRECTIVE_LEAD_WORDS", detail::AMENDMENT_DIRECTIVE_LEAD_WORDS, 0, nullptr},
        {"_NOMOR_TAHUN_QUALIFIER", detail::NOMOR_TAHUN_QUALIFIER, 0, nullptr},
        {"_DATE_FORMULA_TAIL", detail::DATE_FORMULA_TAIL, 0, nullptr},
        {"_CITED_REGULATION_TYPE", detail::CITED_REGULATION_TYPE, 0, nullptr},
        {"_CITED_REGULATION_NUMBER", detail::CITED_REGULATION_NUMBER, 0, nullptr},
        {"_REVOCATION_ITEM_OPENER", detail::REVOCATION_ITEM_OPENER, 0, nullptr},
        {"_REVOCATION_SCOPE_UNIT_CORE", detail::REVOCATION_SCOPE_UNIT_CORE, 0, nullptr},
    };
    return table;
}

}  // namespace qavo_vodoziv::utils::id_regulation
