// The pre-splits: each heading of a text block starts an element of its own, and a circular's
// inline sub-points are cut apart.
#include "qavo_vodoziv/parser/id_regulation/presplit.hpp"

#include <algorithm>

#include "qavo_vodoziv/parser/id_regulation/content_elements.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/article_numbers.hpp"
#include "qavo_vodoziv/parser/id_regulation/detail/element_maps.hpp"
#include "qavo_vodoziv/parser/id_regulation/presplit_detail.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using namespace detail;

// ---- pre-splitting ----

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

std::vector<size_t> detail::inline_heading_cuts(std::string_view t, const std::optional<std::optional<std::string>>& last_article) {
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

std::vector<size_t> detail::line_heading_cuts(std::string_view t, const std::vector<size_t>& line_starts,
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

namespace {

// Keeps the number of the last article header among the parts, which restarts in the elucidation.
void note_article(const std::string& part, std::optional<std::string>& last_article) {
    std::string stripped = text::strip(part);
    if (voc::EXPLANATION_RE->match(stripped)) {
        last_article.reset();
        return;
    }
    auto m = voc::ARTICLE_HEADER_PREFIX_RE->match(stripped);
    if (m && is_article_citation_lead(stripped, *m) && !is_next_article(last_article, m->group(1))) return;
    if (auto number = read_article_number(stripped, last_article)) last_article = std::move(number);
}

// The parts of one piece cut at the given offsets; a part that opens with a chapter, part or
// paragraph heading fused with its title and the next article header gives the heading and the
// article header (and the article's text) as parts of their own.
void append_parts(const std::string& piece, std::vector<size_t> cuts, std::vector<std::string>& out,
                  std::optional<std::string>& last_article) {
    auto push = [&](std::string part) {
        note_article(part, last_article);
        out.push_back(std::move(part));
    };
    if (cuts.empty()) {
        push(piece);
        return;
    }
    cuts.push_back(piece.size());
    push(piece.substr(0, cuts.front()));
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        if (cuts[i + 1] <= cuts[i]) continue;
        std::string part = text::strip(std::string_view(piece).substr(cuts[i], cuts[i + 1] - cuts[i]));
        if (auto m = voc::match_article_structural_trailing_re(part)) {
            push(m->group("title"));
            push(m->group("pasal"));
            std::string rest = text::strip(std::string_view(part).substr(m->end_byte()));
            if (!rest.empty()) push(std::move(rest));
        } else {
            push(std::move(part));
        }
    }
}

// Takes the line starts a loader kept out of the element's metadata and answers them as byte
// offsets into `t`, ascending; offsets that are no integers, out of range or out of order are
// left out. Nothing when the element carries none.
std::optional<std::vector<size_t>> take_line_starts(Value& element, const std::string& t) {
    using voc::LINE_STARTS_KEY;
    auto meta = element.find("metadata");
    if (meta == element.end() || !meta->is_object()) return std::nullopt;
    auto it = meta->find(LINE_STARTS_KEY);
    if (it == meta->end()) return std::nullopt;
    Value starts = std::move(*it);
    meta->erase(LINE_STARTS_KEY);
    std::vector<size_t> out;
    if (!starts.is_array()) return out;
    size_t byte = 0, chars = 0;
    for (const Value& v : starts) {
        if (!v.is_number_integer() || v.get<long long>() <= static_cast<long long>(chars)) continue;
        auto wanted = static_cast<size_t>(v.get<long long>());
        while (byte < t.size() && chars < wanted) {
            byte = text::ceil_char_boundary(t, byte + 1);
            ++chars;
        }
        if (chars != wanted || byte >= t.size()) break;
        out.push_back(byte);
    }
    return out;
}

}  // namespace

Value presplit_at_article_boundaries(Value elements) {
    // Debris in front of an article heading: a label of digits and one capital glued to it
    // ("0BPasal 1", a named destination the PDF sets in one-point type), or stray quotes and
    // commas a scan's text layer sets before it ("' Pasal 23").
    static const re::PatternPtr kGluedLabel =
        re::compile(R"(^(\s*(?:\d{1,3}[A-Z]|['"`\x{2018}\x{2019},.]{1,3}[ \t]+))(?=Pasal[ \t]+\d+[A-Z]?\b))");
    Value out = Value::array();
    std::optional<std::string> last_article;
    for (Value& element : elements) {
        std::string t = element_text(element);
        std::optional<std::vector<size_t>> line_starts = take_line_starts(element, t);
        std::vector<std::string> parts;
        if (line_starts) {
            // The text layer says where its lines start: a heading is taken there and only there.
            std::vector<size_t> cuts;
            if (auto label = kGluedLabel->match(t)) cuts.push_back(label->end_byte());
            for (size_t cut : line_heading_cuts(t, *line_starts, last_article))
                if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
            append_parts(t, std::move(cuts), parts, last_article);
        } else {
            std::vector<std::string> pieces;
            size_t start = 0;
            if (auto label = kGluedLabel->match(t)) {
                pieces.push_back(label->group(1));
                start = label->end_byte();
            }
            for (const re::Match& m : voc::ARTICLE_SPLIT_RE->finditer(t)) {
                size_t cut = m.start_byte();
                if (cut <= start) continue;
                pieces.push_back(t.substr(start, cut - start));
                start = cut;
            }
            pieces.push_back(t.substr(start));
            std::erase_if(pieces, [](const std::string& p) { return text::strip(p).empty(); });
            if (pieces.size() < 2) {
                std::string stripped = text::strip(t);
                if (auto m = voc::match_article_structural_trailing_re(stripped)) {
                    pieces = {m->group("title"), m->group("pasal")};
                    // The body text after the fused article header stays, as a part of its own.
                    std::string rest = text::strip(std::string_view(stripped).substr(m->end_byte()));
                    if (!rest.empty()) pieces.push_back(rest);
                }
            }
            // Headings inside run-on text (a page or several articles set as one block, its
            // lines joined with blanks) start parts of their own.
            for (const std::string& piece : pieces)
                append_parts(piece, inline_heading_cuts(piece, last_article), parts, last_article);
        }
        std::erase_if(parts, [](const std::string& p) { return text::strip(p).empty(); });
        if (parts.size() < 2) {
            out.push_back(std::move(element));
            continue;
        }
        for (const auto& p : parts) out.push_back(split_part(element, text::strip(p)));
    }
    return out;
}

std::vector<std::string> split_text_at_bare_annex_heading(std::string_view t) {
    std::vector<std::string> lines = text::splitlines(t);
    if (lines.size() <= 1) return {std::string(t)};
    size_t at = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (voc::ANNEX_BARE_HEADING_LINE_RE->match(text::strip(lines[i]))) {
            at = i;
            break;
        }
    if (at == lines.size()) return {std::string(t)};
    std::string prefix = text::strip(text::join(std::vector<std::string>(lines.begin(), lines.begin() + at), "\n"));
    std::string heading = text::strip(lines[at]);
    std::string suffix = text::strip(text::join(std::vector<std::string>(lines.begin() + at + 1, lines.end()), "\n"));
    std::vector<std::string> parts;
    if (prefix.empty() || voc::ANNEX_SALINAN_ONLY_RE->match(prefix)) {
        parts.push_back(prefix.empty() ? heading : prefix + "\n" + heading);
    } else {
        parts.push_back(prefix);
        parts.push_back(heading);
    }
    if (!suffix.empty())
        for (auto& p : split_text_at_bare_annex_heading(suffix)) parts.push_back(std::move(p));
    if (parts.size() > 1) return parts;
    return {std::string(t)};
}

Value presplit_at_annex_headings(Value elements) {
    Value out = Value::array();
    for (Value& element : elements) {
        std::vector<std::string> parts = split_text_at_bare_annex_heading(element_text(element));
        if (parts.size() < 2) {
            out.push_back(std::move(element));
            continue;
        }
        for (const auto& p : parts) out.push_back(split_part(element, p));
    }
    return out;
}

// ---- inline sub-points of a circular ----

namespace {

// Where the first point of a list runs on inside a line: after a colon ("yang dimaksud dengan:
// 1. Layanan ...") or after the title of a roman section heading ("II. KEGIATAN USAHA 1. Kegiatan
// ..."). The point then starts an element of its own.
std::optional<size_t> first_point_inside_line(std::string_view t) {
    static const re::PatternPtr kAfterColon = re::compile(R"(:\s+(?=1\.\s+[A-Z]))");
    static const re::PatternPtr kAfterSection =
        re::compile(R"(^[IVXLC]+\.\s+(?:[A-Z][A-Z0-9/,&()\-]*\s+)+?(?=1\.\s+[A-Z]))");
    if (auto m = kAfterSection->match(t)) return m->end_byte();
    if (auto m = kAfterColon->search(t)) return m->end_byte();
    return std::nullopt;
}

}  // namespace

namespace {

/// Hands each element to `visit` as the pre-split cuts it: with each piece of its text, or with
/// no piece when it stays whole.
template <class Visit>
void visit_inline_sub_point_pieces(const Value& elements, Visit&& visit) {
    for (const Value& element : elements) {
        std::string t = element_text(element);
        std::vector<size_t> cuts;
        if (auto first = first_point_inside_line(t)) cuts.push_back(*first);
        for (const re::Match& m : voc::OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE->finditer(t)) cuts.push_back(m.end_byte());
        if (cuts.empty()) {
            visit(element, static_cast<const std::string*>(nullptr));
            continue;
        }
        std::sort(cuts.begin(), cuts.end());
        size_t start = 0;
        for (size_t cut : cuts) {
            if (cut <= start) continue;
            std::string piece = text::strip(std::string_view(t).substr(start, cut - start));
            if (!piece.empty()) visit(element, &piece);
            start = cut;
        }
        std::string rest = text::strip(std::string_view(t).substr(start));
        if (!rest.empty()) visit(element, &rest);
    }
}

}  // namespace

Value presplit_official_memorandum_inline_sub_points(const Value& elements) {
    Value out = Value::array();
    visit_inline_sub_point_pieces(elements, [&](const Value& element, const std::string* piece) {
        out.push_back(piece ? split_part(element, *piece) : element);
    });
    return out;
}

std::vector<std::string> detail::presplit_content_texts(const Value& elements) {
    std::vector<std::string> out;
    visit_inline_sub_point_pieces(elements, [&](const Value& element, const std::string* piece) {
        std::string t = piece ? *piece : element_text(element);
        if (!is_page_boilerplate(t)) out.push_back(text::strip(t));
    });
    return out;
}

}  // namespace qavo_vodoziv::parser::id_regulation
