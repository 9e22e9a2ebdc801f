// Traces of a damaged text layer in a regulation's trial parse
// (see id_regulation_corruption_checker.hpp).
#include "qavo_vodoziv/orx_router/id_regulation/id_regulation_corruption_checker.hpp"

#include <cmath>
#include <set>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/core/errors.hpp"
#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::orx_router::id_regulation {

namespace {

namespace re = qavo::support::pyre;
namespace text = qavo::support::text;
namespace voc = utils::id_regulation;

// Compiled patterns for the header and title checks. Loose_chapter takes any token after "BAB",
// and loose_pasal takes any token that ends the line after "Pasal", with or without a space, so
// "Pasal12" yields "12". Midword is an uppercase letter, one or two marks, then an uppercase
// letter, as in "A.B". Year_like is four characters that start with 1 or 2 and continue with
// digits or the letter O, as in "2O19".
struct Patterns {
    re::PatternPtr loose_chapter = re::Pattern::compile(R"(^BAB\s+(\S+))", re::IGNORECASE);
    re::PatternPtr arabic_chapter = re::Pattern::compile(R"(^\d+$)");
    re::PatternPtr inserted_chapter = re::Pattern::compile(R"(^[IVXLCDM]+[A-Z]$)");
    re::PatternPtr loose_pasal = re::Pattern::compile(R"(^Pasal\s*(\S+)$)", re::IGNORECASE);
    re::PatternPtr roman_token = re::Pattern::compile(R"(^[IVXLCDM]+$)", re::IGNORECASE);
    re::PatternPtr has_digit = re::Pattern::compile(R"(\d)");
    re::PatternPtr impossible = re::Pattern::compile(R"([{}\[\]|~^<>*_\\"])");
    re::PatternPtr midword = re::Pattern::compile(R"([A-Z][,."']{1,2}[A-Z])");
    re::PatternPtr year_like = re::Pattern::compile(R"(\b[12][0-9O]{3}\b)");
    // A heading followed by a dot leader or an ellipsis and nothing else.
    re::PatternPtr leader_tail = re::Pattern::compile(R"(^(.*?\S)\s*(?:(?:\.\s*){2,}|[.\s]*\x{2026}[.\x{2026}\s]*)$)");
};

// The function-local static compiles every pattern once, on the first call, and every later call
// shares that one set.
const Patterns& pat() {
    static const Patterns p;
    return p;
}

// Elements with these structure tags are exempt from the keyword scan-error check.
const std::set<std::string> kExplanation = {"explanation", "explanation_article_header",
                                            "explanation_amendment_item", "explanation_body"};

// Null, numbers and other non-strings become "", so any comparison against a structure tag simply
// fails.
std::string str(const Value& v) { return v.is_string() ? v.get<std::string>() : ""; }
/// The element's "text" stripped; TypeError-like failure when it is not a string.
std::string stripped_text(const Value& e) { return text::strip(e.at("text").get<std::string>()); }
// Metadata that is present but not a map raises TypeError. One malformed element therefore fails
// the whole check; it is not skipped.
const Value& meta(const Value& e) {
    const Value& m = e.at("metadata");
    if (!m.is_object()) throw qavo::support::TypeError("metadata is not a map");
    return m;
}
// A missing key yields a null Value, which a finding records as null.
Value get(const Value& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? Value() : *it;
}

/// A page-foot catchword: a well-formed chapter or article heading followed only by a dot
/// leader or an ellipsis ("Pasal 5…", "BAB V . . ."), which statutes print at the foot of a
/// page to announce the next one. It is typesetting, not a damaged text layer.
bool is_page_foot_catchword(const std::string& t) {
    // Group 1 is the heading without its leader, so "BAB V . . ." gives the head "BAB V".
    auto m = pat().leader_tail->match(t);
    if (!m) return false;
    std::string head = m->group(1);
    // A chapter head counts only when CHAPTER_RE consumes it end to end. An article head only
    // needs to match from its start.
    if (auto chapter = voc::CHAPTER_RE->match(head)) return chapter->end_byte(0) == head.size();
    return voc::ARTICLE_HEADER_RE->match(head) || voc::ARTICLE_ROMAN_RE->match(head);
}

// Arabic tokens ("3") and inserted chapters ("IVA") are never judged here. Any other token becomes
// a finding when the strict CHAPTER_RE rejects the line, or when it captures something other than
// the loose token. For example, if it captured only "V" of "BAB V1", that line would be a finding.
Value find_corrupted_chapter_headers(const Value& elements) {
    Value out = Value::array();
    for (size_t i = 0; i < elements.size(); ++i) {
        const Value& e = elements[i];
        std::string t = stripped_text(e);
        auto loose = pat().loose_chapter->match(t);
        if (!loose) continue;
        std::string full = loose->group(1);
        if (pat().arabic_chapter->match(full) || pat().inserted_chapter->match(full)) continue;
        auto strict = voc::CHAPTER_RE->match(t);
        Value matched = strict ? Value(strict->group(1)) : Value();
        // When the strict match fails, matched stays null and never equals the token, so only the
        // catchword test can spare the line.
        if (matched == Value(full) || is_page_foot_catchword(t)) continue;
        const Value& m = meta(e);
        out.push_back(Value{{"element_index", i}, {"page", get(m, "page_number")}, {"text", t},
                            {"full_token", full}, {"matched_token", matched},
                            {"assigned_chapter_number", get(m, "regulation_chapter_number")}});
    }
    return out;
}

// Integers pass through unchanged. A string is stripped and may carry one sign, so "+7" gives 7.
// Any other type gives nothing.
std::optional<long long> to_int(const Value& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (!v.is_string()) return std::nullopt;
    std::string s = text::strip(v.get<std::string>());
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    // An empty string or a lone sign gives nothing. The 15-digit limit keeps stoll inside the long
    // long range.
    if (i == s.size() || s.size() - i > 15) return std::nullopt;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return std::nullopt;
    return std::stoll(s);
}

// Compares each numbered chapter header with the previous one, so chapter 2 followed by chapter 5
// reports [3, 4]. A repeated or falling number is no finding. A header without a readable number
// breaks the chain: no gap is measured across it, but its index still becomes the next finding's
// "after_element_index".
Value find_chapter_sequence_gaps(const Value& elements) {
    Value out = Value::array();
    bool has_prev = false;  // a number to measure the next header against
    long long prev = 0;
    long long prev_index = -1;
    for (size_t i = 0; i < elements.size(); ++i) {
        const Value& m = meta(elements[i]);
        if (str(get(m, "regulation_structure")) != "chapter_header") continue;
        auto n = to_int(get(m, "regulation_chapter_number"));
        if (!n) {
            has_prev = false;
            prev_index = static_cast<long long>(i);
            continue;
        }
        if (has_prev && *n > prev + 1) {
            Value missing = Value::array();
            // The list is capped at MAX_LISTED_CHAPTER_GAP numbers: chapter 2 followed by 9999
            // lists only 3 through 102.
            for (long long k = prev + 1; k < *n && k <= prev + MAX_LISTED_CHAPTER_GAP; ++k) missing.push_back(k);
            out.push_back(Value{{"after_element_index", prev_index}, {"before_element_index", i},
                                {"missing_chapter_numbers", missing}});
        }
        has_prev = true;
        prev = *n;
        prev_index = static_cast<long long>(i);
    }
    return out;
}

Value find_glued(const Value& elements) {
    Value out = Value::array();
    for (size_t i = 0; i < elements.size(); ++i) {
        const Value& e = elements[i];
        std::string t = stripped_text(e);
        auto kind = classify_glued_pasal(t);
        if (!kind || is_page_foot_catchword(t)) continue;
        const Value& m = meta(e);
        out.push_back(Value{{"element_index", i}, {"page", get(m, "page_number")}, {"text", t}, {"kind", *kind},
                            {"structure", get(m, "regulation_structure")}});
    }
    return out;
}

// True only when the word has at least one cased letter and no lowercase one. "PASAL" passes;
// "123" and "Pasal" do not.
bool is_upper_word(const std::string& w) {
    std::string up = text::upper(w), low = text::lower(w);
    return up != low && up == w;
}

Value find_keyword_scan_error(const Value& elements) {
    Value out = Value::array();
    for (size_t i = 0; i < elements.size(); ++i) {
        const Value& e = elements[i];
        std::string t = stripped_text(e);
        const Value& m = meta(e);
        Value structure = get(m, "regulation_structure");
        // A stripped, non-empty text holds at least one word, which the front() call below relies
        // on.
        if (t.empty() || kExplanation.count(str(structure))) continue;
        std::string first = text::split_whitespace(t).front();
        while (!first.empty() && (first.back() == ':' || first.back() == '.')) first.pop_back();
        auto keyword = match_scan_error_keyword(first);
        if (!keyword) continue;
        // The similarity is rounded to two decimals for the finding.
        double ratio = std::round(_similarity_ratio(first, *keyword) * 100.0) / 100.0;
        out.push_back(Value{{"element_index", i}, {"page", get(m, "page_number")}, {"text", t},
                            {"keyword", *keyword}, {"similarity", ratio}, {"structure", structure}});
    }
    return out;
}

// Impossible characters are matched first, then midword punctuation. Once a position is claimed by
// a finding, any later match that overlaps it is skipped, so no character is reported twice. The
// context is 15 positions either side of the match, clipped to the text's bounds.
Value find_char_corruption(const std::string& field, const std::string& t) {
    Value out = Value::array();
    std::set<long long> claimed;
    const std::pair<const char*, re::PatternPtr> kinds[] = {{"impossible_char", pat().impossible},
                                                            {"midword_punctuation", pat().midword}};
    long long length = static_cast<long long>(text::length(t));
    for (const auto& [kind, pattern] : kinds) {
        for (const auto& m : pattern->finditer(t)) {
            bool taken = false;
            for (long long p = m.start(); p < m.end(); ++p) taken = taken || claimed.count(p);
            if (taken) continue;
            for (long long p = m.start(); p < m.end(); ++p) claimed.insert(p);
            out.push_back(Value{{"field", field}, {"kind", kind}, {"match", m.group(0)},
                                {"context", text::slice(t, std::max(0LL, m.start() - 15), std::min(length, m.end() + 15))}});
        }
    }
    return out;
}

// Only year-like runs that contain the letter O are findings. "2019" is ignored and "2O19" is
// reported, with the match itself as its context.
Value find_year_o_corruption(const std::string& field, const std::string& t) {
    Value out = Value::array();
    for (const auto& m : pat().year_like->finditer(t))
        if (m.group(0).find('O') != std::string::npos)
            out.push_back(Value{{"field", field}, {"kind", "letter_o_in_year"}, {"match", m.group(0)},
                                {"context", m.group(0)}});
    return out;
}

}  // namespace

// A roman token is a glued header unless ARTICLE_ROMAN_RE accepts the whole line. Any other token
// must contain a digit and fail ARTICLE_HEADER_RE to count as "numeral". Both the prefix and the
// roman token match case-insensitively, so "pasal iv" is judged as roman.
std::optional<std::string> classify_glued_pasal(const std::string& t) {
    auto m = pat().loose_pasal->match(t);
    if (!m) return std::nullopt;
    std::string token = m->group(1);
    if (pat().roman_token->match(token)) {
        if (voc::ARTICLE_ROMAN_RE->match(t)) return std::nullopt;
        return "roman";
    }
    if (!pat().has_digit->search(token)) return std::nullopt;
    if (voc::ARTICLE_HEADER_RE->match(t)) return std::nullopt;
    // A citation wrapped onto its own line ("... dimaksud dalam" / "Pasal 40.") ends in a mark
    // of punctuation: no header, glued or not.
    static const re::PatternPtr kWrappedCitation = re::compile(R"(^\d+[A-Z]?[.,;:)]$)");
    if (kWrappedCitation->match(token)) return std::nullopt;
    return "numeral";
}

// Only an all-uppercase word whose length is within 3 of a keyword is compared. A word that starts
// with the keyword itself is never a near miss. For example, "PENJELASN" (9 letters) shares 9
// letters in order with "PENJELASAN" (10), giving 2·9/19 ≈ 0.95 ≥ 0.85, so it answers
// "PENJELASAN".
std::optional<std::string> match_scan_error_keyword(const std::string& word) {
    if (word.empty() || !is_upper_word(word)) return std::nullopt;
    long long wl = static_cast<long long>(text::length(word));
    for (const char* keyword : {"PENJELASAN", "MEMUTUSKAN"}) {
        std::string k = keyword;
        if (std::llabs(wl - static_cast<long long>(k.size())) > 3) continue;
        if (word.rfind(k, 0) == 0) continue;
        if (_similarity_ratio(word, k) >= 0.85) return k;
    }
    return std::nullopt;
}

double _similarity_ratio(const std::string& a, const std::string& b) { return voc::similarity_ratio(a, b); }

// Input that is not a list raises TypeError. A missing title or subject is checked as "", which
// yields no findings.
Value find_corruption(const Value& elements, const std::optional<std::string>& title,
                      const std::optional<std::string>& about) {
    if (!elements.is_array()) throw qavo::support::TypeError("elements must be a list");
    Value glued = find_glued(elements);
    Value roman = Value::array(), numeral = Value::array();
    // The glued findings are split by their kind into the two result lists.
    for (const Value& f : glued) (f["kind"] == "roman" ? roman : numeral).push_back(f);
    Value titles = Value::array();
    for (const auto& [field, value] : {std::pair<std::string, std::string>{"title", title.value_or("")},
                                       std::pair<std::string, std::string>{"about", about.value_or("")}}) {
        for (const Value& f : find_char_corruption(field, value)) titles.push_back(f);
        for (const Value& f : find_year_o_corruption(field, value)) titles.push_back(f);
    }
    Value out = Value::object();
    out["corrupted_chapters"] = find_corrupted_chapter_headers(elements);
    out["chapter_gaps"] = find_chapter_sequence_gaps(elements);
    out["glued_pasal_roman"] = roman;
    out["glued_pasal_numeral"] = numeral;
    out["keyword_scan_error"] = find_keyword_scan_error(elements);
    out["corrupt_title_chars"] = titles;
    return out;
}

}  // namespace qavo_vodoziv::orx_router::id_regulation
