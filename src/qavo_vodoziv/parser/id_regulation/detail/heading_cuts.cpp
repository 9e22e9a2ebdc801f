// Where a heading opens inside a text block: at the line starts a text layer kept, or inside
// run-on text after a sentence end, a page number or a layout gap; never at a citation.
#include "qavo_vodoziv/parser/id_regulation/detail/heading_cuts.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/article_numbers.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::parser::id_regulation::detail {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;

namespace {

// The heading words the pre-split cuts before, as a look-ahead: an article ("Pasal 5", "Pasal
// II"), a chapter, part, paragraph or subparagraph heading, the elucidation heading, the closing
// formula or gazette line that opens the enactment tail, a numbered amendment directive, and the
// declaration or a clause of a decision.
const std::string& heading_word_alternatives() {
    static const std::string alternatives =
        R"((?=(?P<article>Pasal[ \t]+\d+[A-Z]?\b)|(?P<roman>Pasal[ \t]+[IVXLC]+\b)|)"
        R"((?P<group>BAB[ \t]+[IVXLC]+\b|Bagian[ \t]+(?i:)" +
        voc::detail::ORDINAL_WORD +
        R"()\b|Paragraf[ \t]+\d+\b|Subparagraf[ \t]+\d+\b)|(?P<explanation>PENJELASAN\b)|)"
        R"((?P<tail>Agar[ \t]+setiap[ \t]+orang[ \t]+mengetahuinya\b|(?:Ditetapkan|Diundangkan|Dikeluarkan)[ \t]+di\b|)"
        R"(LEMBARAN[ \t]+NEGARA\b)|)"
        R"((?P<item>\d{1,3}\.[ \t]+(?:Ketentuan|Di[ \t]?antara|Setelah|Judul|Penjelasan|Lampiran|Pasal|Bagian|BAB|Bab|Paragraf)\b)|)"
        R"((?P<decision>MEMUTUSKAN[ \t]*:|Menetapkan[ \t]*:|(?:PERTAMA|KE[A-Z]+)(?:[ \t]+[A-Z]+){0,4}[ \t]*:)))";
    return alternatives;
}

// A heading word inside a line of run-on text, with the blanks before it.
const re::Pattern& inline_heading_candidate_re() {
    static const re::PatternPtr p = re::compile(R"([ \t]+)" + heading_word_alternatives());
    return *p;
}

// What must follow each kind of heading for it to open a section rather than continue prose:
// a roman article, group heading or elucidation heading ends its line or goes on with a
// capitalised word (a title, a body sentence) or a clause marker.
const re::Pattern& inline_roman_article_re() {
    static const re::PatternPtr p = re::compile(R"(^Pasal[ \t]+[IVXLC]+\.?(?:\s*$|\s+(?=[A-Z(])))");
    return *p;
}
const re::Pattern& inline_group_heading_re() {
    static const re::PatternPtr p = re::compile(
        std::string(R"(^(?:BAB[ \t]+[IVXLC]+|Bagian[ \t]+(?i:)") + voc::detail::ORDINAL_WORD +
        R"()|Paragraf[ \t]+\d+|Subparagraf[ \t]+\d+)(?:\s*$|\s+(?=[A-Z])))");
    return *p;
}
const re::Pattern& inline_explanation_heading_re() {
    static const re::PatternPtr p = re::compile(R"(^PENJELASAN(?:\s*$|\s+ATAS\b))");
    return *p;
}

// The context a heading test reads before a candidate (see `context_after`).
std::string_view context_before(std::string_view before) {
    if (before.size() <= kContextBytes) return before;
    return before.substr(text::ceil_char_boundary(before, before.size() - kContextBytes));
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether the text before a gap ends a sentence: a full stop, semicolon or colon, but not the
// last dot of a dot leader (". . .", "...").
bool ends_sentence(std::string_view before) {
    if (before.empty()) return false;
    char c = before.back();
    if (c != '.' && c != ';' && c != ':') return false;
    if (c != '.') return true;
    size_t i = before.size() - 1;
    while (i > 0 && is_blank(before[i - 1])) --i;
    return i == 0 || before[i - 1] != '.';
}

// Whether the text before a gap ends with an upper-case heading line ("BAB I KETENTUAN UMUM",
// "II. PASAL DEMI PASAL", a gazette line "NOMOR 5320"): the words since the last sentence end.
bool ends_with_upper_case_title(std::string_view before) {
    size_t from = before.find_last_of(".;:\n");
    std::string_view segment = from == std::string_view::npos ? before : before.substr(from + 1);
    std::string stripped = text::strip(segment);
    return voc::is_meaningful_title(stripped) && voc::is_all_upper(stripped);
}

bool ends_with_page_number(std::string_view before) {
    static const re::PatternPtr kPageNumber = re::compile(R"([-\x{2013}\x{2014}\x{2212}]\s*\d+\s*[-\x{2013}\x{2014}\x{2212}]$)");
    return kPageNumber->search(before).has_value();
}

// A numbered amendment directive ("1. Ketentuan Pasal 7 diubah ...") names its operation in its
// first sentence.
bool is_inline_directive(std::string_view rest) {
    if (!voc::AMENDMENT_DIRECTIVE_LEAD_RE->match(rest)) return false;
    size_t end = rest.find_first_of(":.", rest.find('.') + 1);
    return voc::AMENDMENT_OPERATION_RE->search(rest.substr(0, std::min(end, rest.size()))).has_value();
}

bool ends_with_cukup_jelas(std::string_view before) {
    static const re::PatternPtr kCukupJelas = re::compile(R"((?i)(?:^|\s)cukup\s+jelas$)");
    return kCukupJelas->search(before).has_value();
}

// The elucidation's article-by-article heading, which only an article heading follows.
bool ends_with_pasal_demi_pasal(std::string_view before) {
    static const re::PatternPtr kPasalDemiPasal = re::compile(R"((?:^|\s)PASAL\s*DEMI\s*PASAL\.?$)");
    return kPasalDemiPasal->search(before).has_value();
}

}  // namespace

namespace {

// The kinds of heading the pre-split cuts before.
enum class HeadingKind { ARTICLE, ROMAN, GROUP, EXPLANATION, TAIL, ITEM, DECISION };

HeadingKind kind_of(const re::Match& m) {
    const re::Pattern& p = m.re();
    if (m.matched(p.group_number("article"))) return HeadingKind::ARTICLE;
    if (m.matched(p.group_number("roman"))) return HeadingKind::ROMAN;
    if (m.matched(p.group_number("group"))) return HeadingKind::GROUP;
    if (m.matched(p.group_number("explanation"))) return HeadingKind::EXPLANATION;
    if (m.matched(p.group_number("decision"))) return HeadingKind::DECISION;
    if (m.matched(p.group_number("item"))) return HeadingKind::ITEM;
    return HeadingKind::TAIL;
}

// Whether a heading word of the given kind opens a section at the start of `rest`, the text
// before it being `before` (the previous line where lines are known). `at_line_start` says the
// text layer started a line there; otherwise the position only follows a sentence end, a page
// number or a layout gap, and a few kinds ask for more.
bool opens_heading(HeadingKind kind, std::string_view rest, std::string_view before,
                   const std::optional<std::optional<std::string>>& last_article, bool at_line_start) {
    switch (kind) {
        case HeadingKind::ARTICLE: {
            auto a = voc::ARTICLE_HEADER_PREFIX_RE->match(rest);
            if (!a) return at_line_start && last_article && read_damaged_article_heading(rest, *last_article);
            return !is_article_citation_lead(rest, *a) || (last_article && is_next_article(*last_article, a->group(1)));
        }
        case HeadingKind::ROMAN: return inline_roman_article_re().match(rest).has_value();
        case HeadingKind::GROUP: return inline_group_heading_re().match(rest).has_value();
        case HeadingKind::EXPLANATION: return inline_explanation_heading_re().match(rest).has_value();
        case HeadingKind::DECISION: {
            // The declaration of a decision, or one of its clauses opened by an ordinal word in
            // capitals ("KEDUA : ..."). "Menetapkan :" is cut from a declaration it follows, so
            // that the declaration stands alone.
            static const re::PatternPtr kAfterDeclaration = re::compile(R"(MEMUTUSKAN[ \t]*:$)");
            if (rest.starts_with("Menetapkan")) return kAfterDeclaration->search(before).has_value();
            return (at_line_start || ends_sentence(before)) &&
                   (rest.starts_with("MEMUTUSKAN") ||
                    voc::match_ordinal_header_re(*voc::DECISION_CLAUSE_HEADER_RE, "clause_number", rest).has_value());
        }
        case HeadingKind::ITEM:
            return (at_line_start || ends_sentence(before) || ends_with_page_number(before)) && is_inline_directive(rest);
        case HeadingKind::TAIL: return is_enactment_tail_start(rest);
    }
    return false;
}

}  // namespace

std::vector<size_t> inline_heading_cuts(std::string_view t, const std::optional<std::optional<std::string>>& last_article) {
    std::vector<size_t> cuts;
    inline_heading_candidate_re().for_each(t, [&](const re::Match& m) {
        size_t gap_start = m.start_byte(), head = m.end_byte();
        if (gap_start == 0 || t[gap_start - 1] == '\n' || t[gap_start - 1] == '\r') return true;
        std::string_view before = context_before(t.substr(0, gap_start));
        bool wide_gap = head - gap_start >= 2;
        HeadingKind kind = kind_of(m);
        bool after_break = ends_sentence(before) || ends_with_page_number(before) ||
                           (wide_gap && (ends_with_upper_case_title(before) || ends_with_cukup_jelas(before))) ||
                           (kind == HeadingKind::EXPLANATION && wide_gap) || ends_with_pasal_demi_pasal(before);
        if (after_break && opens_heading(kind, context_after(t.substr(head)), before, last_article, false))
            cuts.push_back(head);
        return true;
    });
    return cuts;
}

std::vector<size_t> line_heading_cuts(std::string_view t, const std::vector<size_t>& line_starts,
                                      const std::optional<std::string>& last_article) {
    // A line the text layer started that ends in a word a citation goes on from ("dimaksud
    // dalam", "pada", "dan", "atau", a comma) wraps that citation onto the next line.
    static const re::PatternPtr kWrappedCitation = re::compile(
        R"((?:^|[\s(])(?i:dalam|pada|dan|atau|serta|dengan|oleh|terhadap|menurut|berdasarkan|dimaksud|diatur|sebagaimana)$|,$)");
    static const re::PatternPtr kLineOpener = re::compile(std::string("^") + heading_word_alternatives());
    static const re::PatternPtr kGluedArticle = re::compile(R"(^Pasal\d)");
    std::vector<size_t> cuts;
    std::optional<std::optional<std::string>> last(last_article);
    // The block's first line may open with the article the later lines' sequence follows.
    if (auto number = read_article_number(context_after(t.substr(text::leading_space(t))), *last))
        last.emplace(std::move(number));
    for (size_t i = 0; i < line_starts.size(); ++i) {
        size_t at = line_starts[i];
        size_t previous = i == 0 ? 0 : line_starts[i - 1];
        if (at == 0 || at >= t.size()) continue;
        size_t next = i + 1 < line_starts.size() ? line_starts[i + 1] : t.size();
        std::string_view line = t.substr(at, next - at);
        size_t lead = text::leading_space(line);
        std::string_view rest = context_after(t.substr(at + lead));
        std::string before = text::rstrip(context_before(t.substr(previous, at - previous)));
        std::string stripped_line = text::strip(line);
        if (kWrappedCitation->search(before)) continue;
        // A bare annex heading stands on a line of its own: it is cut from the lines after it too.
        if (voc::ANNEX_BARE_HEADING_LINE_RE->match(stripped_line)) {
            cuts.push_back(at + lead);
            if (next < t.size()) cuts.push_back(next);
            continue;
        }
        bool heading = false;
        if (auto m = kLineOpener->match(rest)) {
            heading = opens_heading(kind_of(*m), rest, before, last, true);
        } else if (kGluedArticle->match(rest) || (last && read_damaged_article_heading(rest, *last))) {
            heading = opens_heading(HeadingKind::ARTICLE, rest, before, last, true);
        }
        if (!heading) continue;
        cuts.push_back(at + lead);
        if (voc::EXPLANATION_RE->match(stripped_line)) last.emplace();
        else if (auto number = read_article_number(rest, *last)) last.emplace(std::move(number));
    }
    return cuts;
}

}  // namespace qavo_vodoziv::parser::id_regulation::detail
