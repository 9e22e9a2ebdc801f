// Stateless helpers of the regulation tagger.
#include "qavo_vodoziv/parser/id_regulation/parser_utils.hpp"

#include <algorithm>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/errors.hpp"
#include "support/text.hpp"

namespace qavo_vodoziv::parser::id_regulation {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;
using K = RegulationParserMetadataKey;
using voc::enum_value;

namespace {

std::optional<std::string> named_group(const re::Match& m, std::string_view name) {
    // Looks the name up in the match's own pattern, and gives nothing when that group took no part
    // in the match.
    size_t index = m.re().group_number(name);
    return m.group_or_none(index);
}

// A new element from `element` with its own copy of the metadata and the given text. The
// element's own text is not copied: a long run-on text may be cut into many parts.
Value split_part(const Value& element, const std::string& part) {
    // Copies the keys in the element's own order, replacing text and metadata where they stand. A
    // missing metadata or text key is appended, so every part has both. Metadata goes through
    // element_metadata, so a null or empty-list metadata becomes an empty map, and any other
    // non-map metadata throws.
    Value out = Value::object();
    bool placed_metadata = false, placed_text = false;
    for (auto it = element.begin(); it != element.end(); ++it) {
        if (it.key() == "text") {
            out["text"] = part;
            placed_text = true;
        } else if (it.key() == "metadata") {
            out["metadata"] = element_metadata(element);
            placed_metadata = true;
        } else {
            out[it.key()] = it.value();
        }
    }
    if (!placed_metadata) out["metadata"] = Value::object();
    if (!placed_text) out["text"] = part;
    return out;
}

// A tail start, the elucidation heading or an annex heading ends the look-ahead (false); a body
// header ends it with true; anything else (or an empty text) does not decide.
std::optional<bool> later_body_header_decision(std::string_view stripped, BodyHeaderTest is_body_header) {
    // Order matters. The tail and elucidation tests come before the loose annex test, and the
    // body-header test runs last, so a text that is both an annex heading and a body header
    // decides false.
    if (stripped.empty()) return std::nullopt;
    if (is_enactment_tail_start(stripped) || voc::EXPLANATION_RE->match(stripped)) return false;
    if (match_annex_heading(stripped, true)) return false;
    if (is_body_header(stripped)) return true;
    return std::nullopt;
}

}  // namespace

// ---- element maps ----

std::string key(RegulationParserMetadataKey k) { return std::string(enum_value(k)); }

// Null, a missing key, an empty list or map, and false all read as empty text. Any other
// non-string text, or an element that is not a map, is a TypeError.
std::string element_text(const Value& element) {
    if (!element.is_object()) throw qavo::support::TypeError("element is not a map");
    auto it = element.find("text");
    if (it == element.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    if ((it->is_array() || it->is_object()) && it->empty()) return "";
    if (it->is_boolean() && !it->get<bool>()) return "";
    throw qavo::support::TypeError("element text is not a string: " + it->dump());
}

// Returns the element's metadata map by value, so edits to the result never reach the element.
// Null, a missing key, or an empty list or string gives an empty map.
Value element_metadata(const Value& element) {
    if (!element.is_object()) throw qavo::support::TypeError("element is not a map");
    auto it = element.find("metadata");
    if (it == element.end() || it->is_null()) return Value::object();
    if (it->is_object()) return *it;
    if ((it->is_array() || it->is_string()) && it->empty()) return Value::object();
    throw qavo::support::TypeError("element metadata is not a map: " + it->dump());
}

// Keeps the metadata key in its old position when present. The new map is moved in rather than
// copied.
Value with_metadata(const Value& element, Value metadata) {
    // Copies every key but the old metadata, which may be large (page images) and is replaced.
    Value out = Value::object();
    bool placed = false;
    for (auto it = element.begin(); it != element.end(); ++it) {
        if (it.key() == "metadata") {
            out["metadata"] = std::move(metadata);
            placed = true;
        } else {
            out[it.key()] = it.value();
        }
    }
    if (!placed) out["metadata"] = std::move(metadata);
    return out;
}

// Never throws. A non-map element, missing or non-map metadata, or a structure tag that is not a
// string all give nothing.
std::optional<std::string> element_tag(const Value& element) {
    if (!element.is_object()) return std::nullopt;
    auto it = element.find("metadata");
    if (it == element.end() || !it->is_object()) return std::nullopt;
    auto tag = it->find(key(K::STRUCTURE));
    if (tag == it->end() || !tag->is_string()) return std::nullopt;
    return tag->get<std::string>();
}

// ---- pre-splitting ----

namespace {

// A heading word inside a line, with the blanks before it: an article ("Pasal 5", "Pasal II"),
// a chapter, part, paragraph or subparagraph heading, the elucidation heading, or the closing
// formula or gazette line that opens the enactment tail.
const re::Pattern& inline_heading_candidate_re() {
    // The match consumes only the blanks before a heading; the heading itself sits in a lookahead.
    // So start_byte is where the gap begins, end_byte is where the heading begins, and the named
    // group that matched tells its kind. Each candidate is only a proposal that
    // inline_heading_cuts still tests.
    static const re::PatternPtr p = re::compile(
        R"([ \t]+(?=(?P<article>Pasal[ \t]+\d+[A-Z]?\b)|(?P<roman>Pasal[ \t]+[IVXLC]+\b)|)"
        R"((?P<group>BAB[ \t]+[IVXLC]+\b|Bagian[ \t]+(?i:)" +
        voc::detail::ORDINAL_WORD +
        R"()\b|Paragraf[ \t]+\d+\b|Subparagraf[ \t]+\d+\b)|(?P<explanation>PENJELASAN\b)|)"
        R"((?P<tail>Agar[ \t]+setiap[ \t]+orang[ \t]+mengetahuinya\b|(?:Ditetapkan|Diundangkan|Dikeluarkan)[ \t]+di\b|)"
        R"(LEMBARAN[ \t]+NEGARA\b)|)"
        R"((?P<item>\d{1,3}\.[ \t]+(?:Ketentuan|Di[ \t]?antara|Setelah|Judul|Penjelasan|Lampiran|Pasal|Bagian|BAB|Bab|Paragraf)\b)|)"
        R"((?P<decision>MEMUTUSKAN[ \t]*:|Menetapkan[ \t]*:|(?:PERTAMA|KE[A-Z]+)(?:[ \t]+[A-Z]+){0,4}[ \t]*:)))");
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
    // "PENJELASAN" must end the text or be followed by "ATAS", so a sentence that merely goes on
    // after the word is not cut.
    static const re::PatternPtr p = re::compile(R"(^PENJELASAN(?:\s*$|\s+ATAS\b))");
    return *p;
}

// Only space and tab count. Line breaks are handled separately by the callers, since a line start
// needs no cut.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether the text before a gap ends a sentence: a full stop, semicolon or colon, but not the
// last dot of a dot leader (". . .", "...").
bool ends_sentence(std::string_view before) {
    // Walks back over blanks from a final dot. If another dot precedes them, the dot closes a
    // leader. So "Cukup jelas." and "." end a sentence, while "..." and ". . ." do not.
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
    // Only the words after the last '.', ';', ':' or line break are tested. In "... berlaku. BAB I
    // KETENTUAN UMUM" that is "BAB I KETENTUAN UMUM".
    size_t from = before.find_last_of(".;:\n");
    std::string_view segment = from == std::string_view::npos ? before : before.substr(from + 1);
    std::string stripped = text::strip(segment);
    return voc::is_meaningful_title(stripped) && voc::is_all_upper(stripped);
}

bool ends_with_page_number(std::string_view before) {
    // A page number between dashes at the very end, such as "- 12 -". The dash may be a hyphen, en
    // dash, em dash or minus sign.
    static const re::PatternPtr kPageNumber = re::compile(R"([-\x{2013}\x{2014}\x{2212}]\s*\d+\s*[-\x{2013}\x{2014}\x{2212}]$)");
    return kPageNumber->search(before).has_value();
}

// A numbered amendment directive ("1. Ketentuan Pasal 7 diubah ...") names its operation in its
// first sentence.
bool is_inline_directive(std::string_view rest) {
    // The first sentence runs to the first ':' or '.' after the first dot, which skips the item
    // number's own dot. In "1. Ketentuan Pasal 7 diubah sehingga berbunyi: ..." the operation verb
    // is searched up to the colon. With no such end, the whole rest is searched.
    if (!voc::AMENDMENT_DIRECTIVE_LEAD_RE->match(rest)) return false;
    size_t end = rest.find_first_of(":.", rest.find('.') + 1);
    return voc::AMENDMENT_OPERATION_RE->search(rest.substr(0, std::min(end, rest.size()))).has_value();
}

bool ends_with_cukup_jelas(std::string_view before) {
    // Case-insensitive, as a whole phrase at the very end, with any whitespace between the two
    // words.
    static const re::PatternPtr kCukupJelas = re::compile(R"((?i)(?:^|\s)cukup\s+jelas$)");
    return kCukupJelas->search(before).has_value();
}

// The elucidation's article-by-article heading, which only an article heading follows.
bool ends_with_pasal_demi_pasal(std::string_view before) {
    // Accepts the words with or without blanks between them ("PASALDEMIPASAL") and an optional
    // final dot.
    static const re::PatternPtr kPasalDemiPasal = re::compile(R"((?:^|\s)PASAL\s*DEMI\s*PASAL\.?$)");
    return kPasalDemiPasal->search(before).has_value();
}

}  // namespace

// Only the leading digits count, so a letter suffix is ignored ("5A" reads as 5). Without a
// current article, only article 1 is next. Example: current "39" and number "4O" read as 39 and
// 40, so the answer is true. A roman or digitless number never continues the sequence.
bool is_next_article(const std::optional<std::string>& current, std::string_view number) {
    // The leading number, a capital O after its digits read as the zero a scan took it for
    // ("4O" for 40).
    auto leading = [](std::string_view s) -> std::optional<long long> {
        std::string digits;
        for (char c : s) {
            if (c >= '0' && c <= '9') digits += c;
            else if (c == 'O' && !digits.empty()) digits += '0';
            else break;
        }
        if (digits.empty() || digits.size() > 9) return std::nullopt;
        return voc::parse_decimal(digits);
    };
    auto next = leading(number);
    if (!next) return false;
    if (!current) return *next == 1;
    auto now = leading(*current);
    return now && *next == *now + 1;
}

bool is_article_citation_lead(std::string_view text, const re::Match& article_match) {
    // The text right after "Pasal N", past blanks and line breaks, is tested for a regulation
    // citation. This is what tells an article cited in prose from an article heading. Nothing
    // after the match gives false.
    std::string_view after = text.substr(article_match.end_byte());
    size_t skip = after.find_first_not_of(" \t\r\n");
    if (skip == std::string_view::npos) return false;
    return voc::REGULATION_CITATION_RE->match(after.substr(skip)).has_value();
}

namespace {

// The context a heading test reads around a candidate, bounded so that a long run-on text with
// many candidates stays linear: the last or first bytes of a text, on a character boundary.
constexpr size_t kContextBytes = 384;

// Moves the start forward past UTF-8 continuation bytes (10xxxxxx), so the view never begins
// inside a character and may be up to three bytes short of 384.
std::string_view context_before(std::string_view before) {
    if (before.size() <= kContextBytes) return before;
    size_t from = before.size() - kContextBytes;
    while (from < before.size() && (static_cast<unsigned char>(before[from]) & 0xC0) == 0x80) ++from;
    return before.substr(from);
}

// Moves the end back onto a lead byte, so a character straddling the 384-byte mark is left out
// whole.
std::string_view context_after(std::string_view rest) {
    if (rest.size() <= kContextBytes) return rest;
    size_t to = kContextBytes;
    while (to > 0 && (static_cast<unsigned char>(rest[to]) & 0xC0) == 0x80) --to;
    return rest.substr(0, to);
}

}  // namespace

// Returns, in increasing order, the byte offsets where headings begin inside t. A candidate whose
// gap starts at offset 0 or right after a line break is skipped, since that is already a boundary.
// Otherwise a cut needs a break before it and a heading shape after it. An absent outer
// last_article means no sequence is known; an inner nothing means no article has been seen yet.
std::vector<size_t> inline_heading_cuts(std::string_view t, const std::optional<std::optional<std::string>>& last_article) {
    std::vector<size_t> cuts;
    inline_heading_candidate_re().for_each(t, [&](const re::Match& m) {
        size_t gap_start = m.start_byte(), head = m.end_byte();
        if (gap_start == 0 || t[gap_start - 1] == '\n' || t[gap_start - 1] == '\r') return true;
        std::string_view before = context_before(t.substr(0, gap_start));
        // Two or more blanks in the gap, as where a layout joined separate lines. An upper-case
        // title, "cukup jelas" or the elucidation heading counts as a break only with such a gap.
        bool wide_gap = head - gap_start >= 2;
        bool explanation = m.matched(m.re().group_number("explanation"));
        bool after_break = ends_sentence(before) || ends_with_page_number(before) ||
                           (wide_gap && (ends_with_upper_case_title(before) || ends_with_cukup_jelas(before))) ||
                           (explanation && wide_gap) || ends_with_pasal_demi_pasal(before);
        if (!after_break) return true;
        std::string_view rest = context_after(t.substr(head));
        bool heading = false;
        if (m.matched(m.re().group_number("article"))) {
            auto a = voc::ARTICLE_HEADER_PREFIX_RE->match(rest);
            // "Pasal 5" followed by a citation is prose that names another regulation's article.
            // It still cuts when 5 follows the last article seen, for example after "Pasal 4".
            heading = a && (!is_article_citation_lead(rest, *a) || (last_article && is_next_article(*last_article, a->group(1))));
        } else if (m.matched(m.re().group_number("roman"))) {
            heading = inline_roman_article_re().match(rest).has_value();
        } else if (m.matched(m.re().group_number("group"))) {
            heading = inline_group_heading_re().match(rest).has_value();
        } else if (explanation) {
            heading = inline_explanation_heading_re().match(rest).has_value();
        } else if (m.matched(m.re().group_number("decision"))) {
            // The declaration of a decision, or one of its clauses opened by an ordinal word in
            // capitals ("KEDUA : ..."), after a sentence end.
            // "Menetapkan :" is cut from a declaration it follows, so that the declaration stands
            // alone.
            static const re::PatternPtr kAfterDeclaration = re::compile(R"(MEMUTUSKAN[ \t]*:$)");
            if (rest.starts_with("Menetapkan"))
                heading = kAfterDeclaration->search(before).has_value();
            else
                heading = ends_sentence(before) &&
                          (rest.starts_with("MEMUTUSKAN") ||
                           voc::match_ordinal_header_re(*voc::DECISION_CLAUSE_HEADER_RE, "clause_number", rest).has_value());
        } else if (m.matched(m.re().group_number("item"))) {
            // A numbered amendment directive is cut only after a sentence end or a page number,
            // and only when its first sentence names an operation.
            heading = (ends_sentence(before) || ends_with_page_number(before)) && is_inline_directive(rest);
        } else {
            // The remaining kind is the tail group. The closing formula or gazette line must also
            // pass is_enactment_tail_start.
            heading = is_enactment_tail_start(rest);
        }
        // The cut is at the heading's first byte, so the blanks of the gap stay at the end of the
        // previous part.
        if (heading) cuts.push_back(head);
        return true;
    });
    return cuts;
}

namespace {

// Keeps the number of the last article header among the parts, which restarts in the elucidation.
void note_article(const std::string& part, std::optional<std::string>& last_article) {
    // The elucidation heading clears the number, so that the elucidation's "Pasal 1" counts as
    // next again. A citation-led header is recorded only when it continues the sequence.
    std::string stripped = text::strip(part);
    if (voc::EXPLANATION_RE->match(stripped)) {
        last_article.reset();
        return;
    }
    auto m = voc::ARTICLE_HEADER_RE->match(stripped);
    if (!m) m = voc::ARTICLE_HEADER_PREFIX_RE->match(stripped);
    if (m && (!is_article_citation_lead(stripped, *m) || is_next_article(last_article, m->group(1))))
        last_article = m->group(1);
}

// The parts of one piece cut before the headings set inside its lines; a part that opens with a
// chapter, part or paragraph heading fused with its title and the next article header gives
// the heading and the article header (and the article's text) as parts of their own.
void append_inline_heading_parts(const std::string& piece, std::vector<std::string>& out,
                                 std::optional<std::string>& last_article) {
    // All cuts are decided against the article number known when the piece begins. That number
    // advances only as each part is pushed, which makes the last part's article the starting point
    // for the next piece. The first part, before the first cut, is kept unstripped.
    std::vector<size_t> cuts = inline_heading_cuts(piece, last_article);
    auto push = [&](std::string part) {
        note_article(part, last_article);
        out.push_back(std::move(part));
    };
    if (cuts.empty()) {
        push(piece);
        return;
    }
    // The piece's end is appended as a sentinel, so each pair of neighbouring cuts bounds one
    // part.
    cuts.push_back(piece.size());
    push(piece.substr(0, cuts.front()));
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::string part = text::strip(std::string_view(piece).substr(cuts[i], cuts[i + 1] - cuts[i]));
        // A part that fuses a group heading with its title and an article header splits into the
        // pattern's "title" and "pasal" groups, plus the stripped body text after them when there
        // is any.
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

}  // namespace

// Takes the elements by value. Each one either passes through whole or is replaced by stripped
// parts that copy its other keys. The stages are: split off a glued label, cut before each
// ARTICLE_SPLIT_RE match, split a fused heading, then cut at inline headings. last_article carries
// across elements, so article numbering is followed through the whole document.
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
        std::vector<std::string> pieces;
        size_t start = 0;
        // The label becomes a piece of its own, so the article heading starts the next piece.
        if (auto label = kGluedLabel->match(t)) {
            pieces.push_back(label->group(1));
            start = label->end_byte();
        }
        for (const re::Match& m : voc::ARTICLE_SPLIT_RE->finditer(t)) {
            size_t cut = m.start_byte();
            // A match at or before the current start (offset 0, or inside the label) makes no cut,
            // which avoids an empty leading piece.
            if (cut <= start) continue;
            pieces.push_back(t.substr(start, cut - start));
            start = cut;
        }
        pieces.push_back(t.substr(start));
        std::erase_if(pieces, [](const std::string& p) { return text::strip(p).empty(); });
        // The fused-heading test runs only when the article split left fewer than two non-blank
        // pieces. It reads the whole stripped text and replaces the pieces.
        if (pieces.size() < 2) {
            std::string stripped = text::strip(t);
            if (auto m = voc::match_article_structural_trailing_re(stripped)) {
                pieces = {m->group("title"), m->group("pasal")};
                // The body text after the fused article header stays, as a part of its own.
                std::string rest = text::strip(std::string_view(stripped).substr(m->end_byte()));
                if (!rest.empty()) pieces.push_back(rest);
            }
        }
        // Headings inside run-on text (a page or several articles set as one block, its lines
        // joined with blanks) start parts of their own.
        std::vector<std::string> parts;
        for (const std::string& piece : pieces) append_inline_heading_parts(piece, parts, last_article);
        std::erase_if(parts, [](const std::string& p) { return text::strip(p).empty(); });
        // An element that did not split is moved out unchanged, keeping its unstripped text and
        // its own metadata.
        if (parts.size() < 2) {
            out.push_back(std::move(element));
            continue;
        }
        for (const auto& p : parts) out.push_back(split_part(element, text::strip(p)));
    }
    return out;
}

// Splits at the first line that is a bare annex heading, then recurses on what follows, so every
// later bare heading splits too. Lines [a, H, b], with H the first heading line, give parts [a, H,
// b]. A text of one line, or one whose only part would be the heading, comes back unchanged.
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
    // An empty prefix, or one matching ANNEX_SALINAN_ONLY_RE, is joined to the heading instead of
    // standing alone.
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

// Each part keeps the element's other keys and a copy of its metadata through split_part. Unsplit
// elements are moved through as they are.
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

bool is_misread_explanation_heading(std::string_view stripped) {
    // Catches scanned forms of "PENJELASAN". The text must be one word of 7 to 13 non-blank
    // characters, with optional trailing colons or dots and an optional "ATAS ..." after it. The
    // word must also be all upper case and score at least 0.85 in similarity_ratio against
    // "PENJELASAN".
    static const re::PatternPtr kHeading = re::compile(R"(^(\S{7,13}?)[:.]*(?:\s+ATAS\b.*)?$)", re::DOTALL);
    auto m = kHeading->match(stripped);
    if (!m) return false;
    std::string word = m->group(1);
    return voc::is_all_upper(word) && voc::similarity_ratio(word, "PENJELASAN") >= 0.85;
}

// ---- page furniture, the content walk and document metadata ----

bool is_page_boilerplate(std::string_view t) {
    // Page furniture is short: the longest form (a watermark) has well under 64 characters
    // that are not blanks, so longer texts skip the normalisation and the patterns.
    size_t visible = 0;
    for (char c : t)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && ++visible > 64) return false;
    // Folds each run of whitespace into one blank, so the full-match patterns see a single
    // spacing.
    std::string normalised = text::join(text::split_whitespace(t), " ");
    return voc::PAGE_NUMBER_BOILERPLATE_RE->fullmatch(normalised) ||
           voc::PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE->fullmatch(normalised) ||
           voc::SCANNER_WATERMARK_BOILERPLATE_RE->fullmatch(normalised);
}

// Page furniture is rebuilt into result as boilerplate elements. Every other element goes to visit
// with an index that counts only those elements. Both functions skip furniture by the same test,
// so the index is the element's position in collect_content_texts.
void iter_content_elements(const Value& elements, Value& result, const Value& document_metadata,
                           const std::function<void(int, const Value&)>& visit) {
    int index = 0;
    for (const Value& element : elements) {
        if (is_page_boilerplate(element_text(element))) {
            result.push_back(build_page_boilerplate_element(element, document_metadata));
            continue;
        }
        visit(index++, element);
    }
}

std::vector<std::string> collect_content_texts(const Value& elements) {
    std::vector<std::string> out;
    out.reserve(elements.size());
    for (const Value& element : elements) {
        std::string t = element_text(element);
        if (is_page_boilerplate(t)) continue;
        // The texts are stripped, but empty ones are kept, so positions still line up with the
        // visit index.
        out.push_back(text::strip(t));
    }
    return out;
}

// The document-level values overwrite the element's own keys of the same name. Every structural
// key is then nulled and the structure set to UNKNOWN, in that order.
Value build_page_boilerplate_element(const Value& element, const Value& document_metadata) {
    Value meta = element_metadata(element);
    for (const auto& [k, v] : document_metadata.items()) meta[k] = v;
    for (K k : voc::STRUCTURAL_METADATA_KEYS) meta[key(k)] = nullptr;
    meta[key(K::STRUCTURE)] = std::string(enum_value(RegulationStructure::UNKNOWN));
    return with_metadata(element, std::move(meta));
}

// Stamps every field under its key. Dates become "YYYY-MM-DD" text, which parse_iso_date reads
// back, and absent optionals become null.
Value build_document_metadata(const RAZovivadidaVadaduMetadata& r) {
    auto opt = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); };
    auto date = [](const std::optional<Date>& d) { return d ? Value(d->iso()) : Value(nullptr); };
    Value out = Value::object();
    out[key(K::TITLE)] = r.title;
    out[key(K::NUMBER)] = r.regulation_number;
    out[key(K::YEAR)] = r.year;
    out[key(K::IS_AMENDMENT)] = r.is_amendment;
    out[key(K::LEGISLATION_TYPE)] = r.legislation_type;
    out[key(K::LEGISLATION_SUB_TYPE)] = opt(r.legislation_sub_type);
    out[key(K::ABOUT)] = r.about;
    out[key(K::DATE)] = date(r.date);
    out[key(K::ENACTED_ON)] = date(r.enacted_on);
    out[key(K::EFFECTIVE_DATE)] = date(r.effective_date);
    out[key(K::AMENDS_REGULATIONS)] = r.amends_regulations;
    out[key(K::REVOKES_REGULATIONS)] = r.revokes_regulations;
    out[key(K::LEGAL_BASES)] = r.legal_bases;
    out[key(K::ID)] = opt(r.regulation_id);
    out[key(K::VERSION_TAG)] = opt(r.version_tag);
    return out;
}

bool is_enactment_tail_start(std::string_view t) {
    return voc::ENACTMENT_START_RE->match(t) || voc::GAZETTE_HEADER_START_RE->match(t);
}

std::optional<std::string> num_to_str(std::optional<long long> value) {
    if (!value) return std::nullopt;
    return std::to_string(*value);
}

// Elements without a tag, and tags naming no RegulationStructure member, are skipped. Only members
// in STRUCTURAL_ANCHOR_STRUCTURES count.
int count_structural_anchors(const Value& elements) {
    int n = 0;
    for (const Value& e : elements) {
        auto tag = element_tag(e);
        if (!tag) continue;
        auto s = voc::enum_from_value<RegulationStructure>(*tag);
        if (s && voc::STRUCTURAL_ANCHOR_STRUCTURES.count(*s)) ++n;
    }
    return n;
}

bool has_structure(const Value& elements, RegulationStructure structure) {
    std::string_view wanted = enum_value(structure);
    for (const Value& e : elements)
        if (auto tag = element_tag(e); tag && *tag == wanted) return true;
    return false;
}

// ---- annex headings ----

std::vector<std::string> annex_heading_candidates(std::string_view t) {
    // The stripped text comes first. The text without a leading page number is added only when it
    // differs and is not empty.
    std::vector<std::string> out{text::strip(t)};
    if (auto m = voc::LEADING_PAGE_NUMBER_RE->match(out[0])) {
        std::string rest = text::strip(std::string_view(out[0]).substr(m->end_byte()));
        if (!rest.empty() && rest != out[0]) out.push_back(std::move(rest));
    }
    return out;
}

std::optional<re::Match> match_annex_heading(std::string_view t, bool allow_loose) {
    for (const std::string& candidate : annex_heading_candidates(t)) {
        // The first candidate with any match wins. Within a candidate the strict pattern is tried
        // first, then the reference form, then the loose form when allowed.
        if (auto m = voc::ANNEX_HEADING_RE->match(candidate)) return m;
        if (auto m = voc::ANNEX_REFERENCE_HEADING_RE->match(candidate)) return m;
        if (allow_loose)
            if (auto m = voc::ANNEX_LOOSE_HEADING_RE->match(candidate)) return m;
    }
    return std::nullopt;
}

bool has_later_body_header(Texts following_texts, BodyHeaderTest is_body_header) {
    // The first text that decides gives the answer. When none decides, the answer is false.
    for (const std::string& t : following_texts)
        if (auto decision = later_body_header_decision(text::strip(t), is_body_header)) return *decision;
    return false;
}

std::vector<long long> later_body_header_index(Texts texts, BodyHeaderTest is_body_header) {
    // out[i] is the index of the body header that decides for the texts after i, or -1. It is
    // built backwards in one pass, so it stays linear. Example: for [A, B tail, C body header], i
    // = 2 sets out[1] = 2, then i = 1 sets out[0] = -1. out[2] stays -1, since nothing follows it.
    std::vector<long long> out(texts.size(), -1);
    for (size_t i = texts.size(); i-- > 1;) {
        auto decision = later_body_header_decision(text::strip(texts[i]), is_body_header);
        out[i - 1] = decision ? (*decision ? static_cast<long long>(i) : -1) : out[i];
    }
    return out;
}

std::vector<bool> later_body_header_table(Texts texts, BodyHeaderTest is_body_header) {
    std::vector<long long> index = later_body_header_index(texts, is_body_header);
    std::vector<bool> out(index.size());
    // Entry i is true exactly when has_later_body_header would return true for the texts after i.
    for (size_t i = 0; i < index.size(); ++i) out[i] = index[i] >= 0;
    return out;
}

bool opens_attached_document(std::string_view header, const std::optional<std::string>& current_article) {
    // Only a numeric current article can be restarted, so a roman one such as "II" never opens a
    // new document.
    if (!current_article || current_article->empty() || (*current_article)[0] < '0' || (*current_article)[0] > '9')
        return false;
    std::string stripped = text::strip(header);
    auto m = voc::ARTICLE_HEADER_RE->match(stripped);
    if (!m) m = voc::ARTICLE_HEADER_PREFIX_RE->match(stripped);
    // A "Pasal 1" header while the current article is, for example, "12" means the numbering
    // restarts. A header numbered other than 1 never does.
    return m && m->group(1) == "1" && *current_article != "1";
}

bool is_opening_heading_line(std::string_view stripped) {
    // An image placeholder counts as a heading line. Otherwise the line must be all upper case and
    // free of the preamble words.
    if (voc::IMAGE_PLACEHOLDER_ELEMENT_RE->fullmatch(stripped)) return true;
    static const re::PatternPtr kPreamble = re::compile(R"(MENIMBANG|MENGINGAT|MEMUTUSKAN|DENGAN\s+RAHMAT)");
    return voc::is_all_upper(stripped) && !kPreamble->search(stripped);
}

bool should_allow_loose_annex_heading(bool annex_reached, bool past_body, bool later_body_header) {
    // A loose annex heading is trusted once the annex was reached or the body is past. Before
    // that, it is trusted only when no body header comes later.
    return annex_reached || past_body || !later_body_header;
}

bool should_allow_loose_annex_heading(bool annex_reached, bool past_body, Texts following_texts,
                                      BodyHeaderTest is_body_header) {
    // Settles the cheap flags first, so the following texts are scanned only before the annex and
    // the body's end.
    if (annex_reached || past_body) return true;
    return !has_later_body_header(following_texts, is_body_header);
}

void apply_annex_heading(std::string_view t, AnnexState& annex, bool can_open, bool allow_loose) {
    // is_header is cleared on every call, so it marks only the current text. reached and number
    // keep their values when nothing matches.
    annex.is_header = false;
    if (!can_open) return;
    auto m = match_annex_heading(t, allow_loose);
    if (!m) return;
    annex.reached = true;
    annex.is_header = true;
    // Nothing when the matching pattern's "number" group did not take part.
    annex.number = named_group(*m, "number");
}

// ---- amendment directives ----

std::optional<QuotedGroupHeader> match_amendment_group_header(std::string_view t) {
    using L = AmendmentGroupLevel;
    // A chapter's roman numeral becomes decimal text ("IV" becomes "4"); an unparsable numeral
    // leaves the number empty. Part ordinals go through parse_indonesian_part_number, while
    // paragraph numbers stay as written.
    if (auto m = voc::CHAPTER_RE->match(t)) {
        auto roman = voc::parse_roman_numeral(m->group(1));
        return QuotedGroupHeader{L::CHAPTER, num_to_str(roman ? std::optional<long long>(*roman) : std::nullopt),
                                 voc::resolve_inline_title(m->group_or_none(2))};
    }
    if (auto m = voc::PART_RE->match(t))
        return QuotedGroupHeader{L::PART, num_to_str(voc::parse_indonesian_part_number(m->group("part_number"))),
                                 voc::resolve_inline_title(named_group(*m, "title"))};
    if (auto m = voc::PARAGRAPH_RE->match(t))
        return QuotedGroupHeader{L::PARAGRAPH, m->group(1), voc::resolve_inline_title(m->group_or_none(2))};
    if (auto m = voc::SUBPARAGRAPH_RE->match(t))
        return QuotedGroupHeader{L::SUBPARAGRAPH, m->group(1), voc::resolve_inline_title(m->group_or_none(2))};
    return std::nullopt;
}

std::pair<AmendmentGroupLevel, std::optional<std::string>> parse_group_reference(const re::Match& m) {
    using L = AmendmentGroupLevel;
    // Priority is chapter, part, subparagraph, then paragraph. A group that matched empty counts
    // as absent. The paragraph fallback may itself give nothing.
    auto chapter = named_group(m, "chapter");
    if (chapter && !chapter->empty()) {
        auto roman = voc::parse_roman_numeral(*chapter);
        return {L::CHAPTER, num_to_str(roman ? std::optional<long long>(*roman) : std::nullopt)};
    }
    auto part = named_group(m, "part");
    if (part && !part->empty()) return {L::PART, num_to_str(voc::parse_indonesian_part_number(*part))};
    auto sub = named_group(m, "subparagraph");
    if (sub && !sub->empty()) return {L::SUBPARAGRAPH, *sub};
    return {L::PARAGRAPH, named_group(m, "paragraph")};
}

std::optional<AmendmentGroupTarget> extract_amendment_group_subject(std::string_view directive) {
    using L = AmendmentGroupLevel;
    // Without a numbered subject the unnumbered form is tried. A subject whose number cannot be
    // read gives nothing.
    auto subject = voc::AMENDMENT_GROUP_SUBJECT_RE->match(directive);
    if (!subject) subject = voc::AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE->match(directive);
    if (!subject) return std::nullopt;
    auto [level, number] = parse_group_reference(*subject);
    if (!number) return std::nullopt;
    std::map<L, std::string> parents;
    int target_depth = voc::GROUP_LEVEL_DEPTH.at(level);
    // Locatives after the subject supply the parents. Only levels shallower than the target, as
    // GROUP_LEVEL_DEPTH ranks them, are kept, and for each level the first mention wins.
    for (const re::Match& loc : voc::AMENDMENT_GROUP_LOCATIVE_RE->finditer(directive, subject->end())) {
        auto [loc_level, loc_number] = parse_group_reference(loc);
        if (!loc_number || voc::GROUP_LEVEL_DEPTH.at(loc_level) >= target_depth || parents.count(loc_level)) continue;
        parents[loc_level] = *loc_number;
    }
    auto parent = [&](L l) -> std::optional<std::string> {
        auto it = parents.find(l);
        return it == parents.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    return AmendmentGroupTarget{level, *number, parent(L::CHAPTER), parent(L::PART), parent(L::PARAGRAPH)};
}

std::optional<std::string> extract_amendment_target(std::string_view directive,
                                                    std::optional<AmendmentOperation> operation,
                                                    const std::optional<re::Match>& verb_match) {
    // For an insertion, text after the verb that names a group kind means a group is being
    // inserted, so there is no article target.
    if (operation == AmendmentOperation::INSERT) {
        std::string_view naming = verb_match ? directive.substr(verb_match->end_byte()) : directive;
        if (voc::GROUP_INSERT_KIND_RE->match(naming)) return std::nullopt;
    }
    std::vector<re::Match> matches = voc::TARGET_ARTICLE_RE->finditer(directive);
    if (matches.empty()) return std::nullopt;
    // An insertion takes the last article cited; any other operation takes the first.
    return operation == AmendmentOperation::INSERT ? matches.back().group(1) : matches.front().group(1);
}

std::optional<AmendmentOperation> resolve_amendment_operation(std::string_view directive,
                                                              const std::optional<re::Match>& verb_match) {
    static const re::PatternPtr kSubUnit = re::Pattern::compile(R"(\b(?:ayat|huruf|angka)\b)");
    // A sub-unit word ("ayat", "huruf", "angka"), matched in lowered text, makes the directive an
    // update whatever its verb.
    if (kSubUnit->search(text::lower(directive))) return AmendmentOperation::UPDATE;
    // A verb match passed in is used as it is; otherwise the directive is searched for one. A verb
    // missing from OPERATION_MAP gives nothing.
    std::optional<re::Match> verb = verb_match ? verb_match : voc::AMENDMENT_OPERATION_RE->search(directive);
    if (!verb) return std::nullopt;
    std::string word = text::lower(verb->group(1));
    for (const auto& [w, op] : voc::OPERATION_MAP)
        if (w == word) return op;
    return std::nullopt;
}

bool is_tetap_only(std::string_view t) {
    return voc::TETAP_ONLY_ITEM_RE->match(t) && !voc::AMENDMENT_OPERATION_RE->search(t);
}

bool is_page_foot_catchword(const re::Match& m) {
    // Group 2 took part, but resolve_inline_title finds no title in it.
    return m.matched(2) && !voc::resolve_inline_title(m.group_or_none(2));
}

bool is_dot_leader(const std::optional<std::string>& remainder) {
    // Two or more dots with optional blanks, or text of dots, blanks and at least one '…'. Nothing
    // gives false.
    static const re::PatternPtr kLeader = re::Pattern::compile(R"(^(?:\.\s*){2,}$|^[.\s]*…[.…\s]*$)");
    return remainder && kLeader->match(text::strip(*remainder)).has_value();
}

// ---- elucidation markers ----

std::optional<std::string> match_explanation_article(std::string_view t) {
    // Article headers give their number. An amendment item gives its first group upper-cased,
    // joined by '-' to its second.
    if (auto m = voc::ARTICLE_HEADER_RE->match(t)) return m->group(1);
    if (auto m = voc::ARTICLE_HEADER_PREFIX_RE->match(t)) return m->group(1);
    if (auto m = voc::EXPLANATION_AMENDMENT_ITEM_RE->match(t)) return text::upper(m->group(1)) + "-" + m->group(2);
    return std::nullopt;
}

bool is_amendment_explanation_item_boundary(std::string_view raw) {
    std::string t = text::strip(raw);
    // An empty text counts as a boundary.
    if (t.empty()) return true;
    if (match_explanation_angka_number(t)) return true;
    if (voc::EXPLANATION_AMENDMENT_ITEM_RE->match(t)) return true;
    if (voc::ARTICLE_ROMAN_RE->match(t)) return true;
    return voc::ARTICLE_HEADER_LEAD_RE->match(t).has_value();
}

std::optional<int> match_explanation_angka_number(std::string_view raw) {
    std::string t = text::strip(raw);
    if (auto m = voc::EXPLANATION_NUMBER_RE->match(t)) return voc::parse_item_number(m->group(1));
    if (auto m = voc::EXPLANATION_NUMBER_PREFIX_RE->match(t)) return voc::parse_item_number(m->group(1));
    return std::nullopt;
}

bool is_explanation_page_chrome(std::string_view raw) {
    std::string t = text::strip(raw);
    return is_page_boilerplate(t) || voc::PAGE_SK_STAMP_RE->fullmatch(t) || voc::IMAGE_PLACEHOLDER_ELEMENT_RE->fullmatch(t);
}

bool is_explanation_angka_catchword(int item_number, Texts following_texts) {
    // Page chrome is skipped. The first other text decides whether it repeats item_number, and no
    // such text gives false.
    for (const std::string& t : following_texts) {
        if (is_explanation_page_chrome(t)) continue;
        return match_explanation_angka_number(t) == item_number;
    }
    return false;
}

// ---- list markers ----

namespace {

// Where the first point of a list runs on inside a line: after a colon ("yang dimaksud dengan:
// 1. Layanan ...") or after the title of a roman section heading ("II. KEGIATAN USAHA 1. Kegiatan
// ..."). The point then starts an element of its own.
std::optional<size_t> first_point_inside_line(std::string_view t) {
    static const re::PatternPtr kAfterColon = re::compile(R"(:\s+(?=1\.\s+[A-Z]))");
    static const re::PatternPtr kAfterSection =
        re::compile(R"(^[IVXLC]+\.\s+(?:[A-Z][A-Z0-9/,&()\-]*\s+)+?(?=1\.\s+[A-Z]))");
    // The section form is anchored at the start and tried first. In "II. KEGIATAN USAHA 1.
    // Kegiatan ..." the cut falls right before "1.".
    if (auto m = kAfterSection->match(t)) return m->end_byte();
    if (auto m = kAfterColon->search(t)) return m->end_byte();
    return std::nullopt;
}

}  // namespace

// Each element without cuts is copied through unchanged. The cuts are sorted, and one at or before
// the previous cut is skipped. Pieces are stripped and empty ones dropped, and each keeps the
// element's other keys.
Value presplit_official_memorandum_inline_sub_points(const Value& elements) {
    Value out = Value::array();
    for (const Value& element : elements) {
        std::string t = element_text(element);
        std::vector<size_t> cuts;
        if (auto first = first_point_inside_line(t)) cuts.push_back(*first);
        for (const re::Match& m : voc::OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE->finditer(t)) cuts.push_back(m.end_byte());
        if (cuts.empty()) {
            out.push_back(element);
            continue;
        }
        std::sort(cuts.begin(), cuts.end());
        size_t start = 0;
        for (size_t cut : cuts) {
            if (cut <= start) continue;
            std::string piece = text::strip(std::string_view(t).substr(start, cut - start));
            if (!piece.empty()) out.push_back(split_part(element, piece));
            start = cut;
        }
        std::string rest = text::strip(std::string_view(t).substr(start));
        if (!rest.empty()) out.push_back(split_part(element, rest));
    }
    return out;
}

std::optional<long long> read_point_marker(std::string_view t) {
    if (auto m = voc::OFFICIAL_MEMORANDUM_POINT_HEADER_RE->match(t)) return voc::parse_item_number(m->group(1));
    return std::nullopt;
}

std::optional<long long> read_ordinal_marker(std::string_view t) {
    if (auto m = voc::match_ordinal_header_re(*voc::DECISION_CLAUSE_HEADER_RE, "clause_number", t))
        return voc::parse_indonesian_part_number(m->group("clause_number"));
    if (auto m = voc::match_ordinal_header_re(*voc::INSTRUCTION_HEADER_RE, "instruction_number", t))
        return voc::parse_indonesian_part_number(m->group("instruction_number"));
    return std::nullopt;
}

// ---- numbered-list shape ----

std::optional<std::string_view> preferred_marker_kind(std::string_view legislation_type) {
    // Decisions (KEP) and instructions (INPRES) prefer ordinal markers, and circulars (SE) prefer
    // point markers. Any other type has no preference.
    if (legislation_type == enum_value(LegislationType::KEP)) return voc::ORDINAL_MARKER_KIND;
    if (legislation_type == enum_value(LegislationType::INPRES)) return voc::ORDINAL_MARKER_KIND;
    if (legislation_type == enum_value(LegislationType::SE)) return voc::POINT_MARKER_KIND;
    return std::nullopt;
}

int find_list_body_end(Texts texts) {
    // Returns the index of the first text that starts the tail, a closing or a distribution list.
    // When there is none, it returns texts.size().
    for (size_t i = 0; i < texts.size(); ++i)
        if (is_enactment_tail_start(texts[i]) || voc::OFFICIAL_MEMORANDUM_CLOSING_RE->match(texts[i]) ||
            voc::DISTRIBUTION_LIST_RE->match(texts[i]))
            return static_cast<int>(i);
    return static_cast<int>(texts.size());
}

int find_preamble_block_end(Texts texts) {
    // For each preamble list, the run of point markers right after it is measured. The furthest
    // end wins, and 0 means no preamble list was followed by points. Example: a preamble list at 2
    // with points at 3 and 4 gives 5.
    size_t end = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!voc::PREAMBLE_LIST_RE->match(texts[i])) continue;
        size_t cursor = i + 1;
        while (cursor < texts.size() && read_point_marker(texts[cursor])) ++cursor;
        if (cursor > i + 1) end = std::max(end, cursor);
    }
    return static_cast<int>(end);
}

std::optional<int> find_longest_marker_run(Texts texts, MarkerReader read_marker) {
    // The search covers only the texts between the preamble lists' end and the list body's end.
    int body_end = find_list_body_end(texts);
    int begin = find_preamble_block_end(texts.subspan(0, static_cast<size_t>(body_end)));
    std::optional<int> best_start, current_start;
    long long best_length = 0, current_length = 0, expected = 0;
    // Texts without a marker are skipped and do not break a run.
    for (int index = begin; index < body_end; ++index) {
        auto position = read_marker(texts[static_cast<size_t>(index)]);
        if (!position) continue;
        // A 1 starts a run unless the previous marker was also 1, in which case it repeats.
        if (*position == 1 && expected != 1) {
            current_start = index;
            current_length = 1;
        } else if (current_start && expected <= *position && *position <= expected + voc::MAX_MARKER_GAP) {
            if (*position > expected) ++current_length;
        } else {
            // Any other marker ends the run and resets expected, so only a 1 can start the next
            // run.
            current_start.reset();
            current_length = 0;
            expected = 0;
            continue;
        }
        expected = *position;
        // Strictly greater, so of two equally long runs the earlier one wins.
        if (current_length > best_length) {
            best_start = current_start;
            best_length = current_length;
        }
    }
    // Runs shorter than MIN_LIST_RUN give nothing.
    if (best_length >= voc::MIN_LIST_RUN) return best_start;
    return std::nullopt;
}

}  // namespace qavo_vodoziv::parser::id_regulation
