// What the regulation groupers and the chunker share (see utils.hpp).
#include "qavo_vodoziv/chunker/id_regulation/grouper/utils.hpp"

#include <cctype>

#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_utils.hpp"
#include "support/regex/pyre.hpp"
#include "support/text/text.hpp"

namespace qavo_vodoziv::chunker::id_regulation::grouper {

namespace voc = utils::id_regulation;
namespace text = qavo::support::text;

// Tags that end the scan of a regulation's body: elucidation, enactment tail and annex.
const std::set<std::string, std::less<>> kStopTags = {
    "explanation", "explanation_article_header", "explanation_amendment_item", "explanation_body",
    "enactment_tail", "annex_header", "annex"};

// Returns a static empty object when the element is not an object or has no object "metadata".
// This lets callers call find() without checking first.
const Value& metadata_of(const Value& element) {
    static const Value empty = Value::object();
    if (!element.is_object()) return empty;
    auto it = element.find("metadata");
    if (it == element.end() || !it->is_object()) return empty;
    return *it;
}

// A non-object map, a missing key or a non-string value all give nullopt.
OptStr str_of(const Value& map, std::string_view key) {
    if (!map.is_object()) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string tag_of(const Value& element) { return str_of(metadata_of(element), "regulation_structure").value_or(""); }

std::string text_of(const Value& element) { return str_of(element, "text").value_or(""); }

// Texts are stripped and blank ones skipped, so the separator only stands between non-empty texts.
// Example: ["a ", " ", "b"] gives "a", the separator, then "b".
std::string join_text(const ElementRefs& elements) {
    std::string out;
    bool first = true;
    for (const Value* e : elements) {
        std::string t = text::strip(text_of(*e));
        if (t.empty()) continue;
        if (!first) out += ELEMENT_JOIN_SEPARATOR;
        out += t;
        first = false;
    }
    return out;
}

// The page of the first element that has an integer page_number; elements with none are passed
// over.
std::optional<long long> page_of(const ElementRefs& elements) {
    for (const Value* e : elements) {
        const Value& m = metadata_of(*e);
        auto it = m.find("page_number");
        if (it != m.end() && !it->is_null() && it->is_number_integer()) return it->get<long long>();
    }
    return std::nullopt;
}

// Elements lacking either coordinates or a page number add nothing. The values themselves are
// copied without checking their types.
Value positions_of(const ElementRefs& elements) {
    Value out = Value::array();
    for (const Value* e : elements) {
        const Value& m = metadata_of(*e);
        auto c = m.find("coordinates");
        auto p = m.find("page_number");
        if (c == m.end() || p == m.end() || c->is_null() || p->is_null()) continue;
        Value pos = Value::object();
        pos["coordinates"] = *c;
        pos["page_number"] = *p;
        out.push_back(std::move(pos));
    }
    return out;
}

// search, not match: the closing pattern may occur anywhere in the article text.
std::string detect_article_section_type(std::string_view article_text) {
    return voc::CLOSING_START_RE->search(article_text) ? "closing" : "body";
}

namespace {

struct ClauseNumber {
    long long number;
    std::string suffix;
};

bool is_blank_or_break(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a marker inside a line stands where a clause begins: after a sentence end, or after
// the article header that opens the text ("Pasal 3    (1) ..."); never after "ayat", where it
// refers to a clause.
bool opens_clause_inside_line(std::string_view text, size_t marker) {
    size_t end = marker;
    while (end > 0 && is_blank_or_break(text[end - 1])) --end;
    // A marker at the very start of the text has nothing before it and is not treated as opening
    // inside a line.
    if (end == 0) return false;
    char last = text[end - 1];
    if (last == '.' || last == ';' || last == ':') return true;
    // Only a short line can be an article header: look back no further than one could be.
    constexpr size_t kHeaderMaxBytes = 32;
    // If no newline falls within 32 bytes before the marker and the text does not start there, the
    // text before the marker is too long to be a header. Example: "Pasal 3    (1)" gives before =
    // "Pasal 3", which matches.
    size_t line = end, limit = end > kHeaderMaxBytes ? end - kHeaderMaxBytes : 0;
    while (line > limit && text[line - 1] != '\n') --line;
    if (line > 0 && text[line - 1] != '\n') return false;
    std::string_view before = text.substr(line, end - line);
    static const qavo::support::pyre::PatternPtr kHeader =
        qavo::support::pyre::compile(R"(^\s*Pasal\s*\d+[A-Z]?$)");
    return kHeader->match(before).has_value();
}

// Whether the word before a marker is "ayat": the marker is then a reference wrapped onto the
// next line ("dimaksud dalam Pasal 2 ayat" / "(2) terdiri atas"), wherever it stands.
bool follows_ayat(std::string_view text, size_t marker) {
    size_t end = marker;
    while (end > 0 && is_blank_or_break(text[end - 1])) --end;
    // The word must be exactly "ayat" in any case. It must either start the text or follow a
    // non-alphanumeric byte, so a longer word ending in "ayat" does not count.
    if (end < 4) return false;
    std::string_view word = text.substr(end - 4, 4);
    bool ayat = (word[0] == 'a' || word[0] == 'A') && (word[1] == 'y' || word[1] == 'Y') &&
                (word[2] == 'a' || word[2] == 'A') && (word[3] == 't' || word[3] == 'T');
    if (!ayat) return false;
    return end == 4 || !std::isalnum(static_cast<unsigned char>(text[end - 5]));
}

// The first marker must be a plain 1. After that, a marker is accepted when it is the next plain
// number, or the same number with a later suffix. Example: after (2), the markers (3) and (2a)
// continue the numbering, but (5) does not. Suffixes compare as strings, so "b" > "a".
bool continues_numbering(const std::optional<ClauseNumber>& last, const ClauseNumber& next) {
    if (!last) return next.number == 1 && next.suffix.empty();
    if (next.number == last->number + 1) return next.suffix.empty();
    return next.number == last->number && !next.suffix.empty() && next.suffix > last->suffix;
}

}  // namespace

std::vector<ClauseMarker> find_clause_markers(std::string_view article_text) {
    // A scan's text layer may read the first marker "(1)" as "(I)" or "(l)".
    static const qavo::support::pyre::PatternPtr kMarker = qavo::support::pyre::compile(R"(\((\d+|[Il])([a-z]?)\)\s*)");
    std::vector<ClauseMarker> out;
    std::optional<ClauseNumber> last;
    kMarker->for_each(article_text, [&](const qavo::support::pyre::Match& m) {
        size_t start = m.start_byte();
        std::string_view digits = m.group_view(1);
        // Markers with more than nine digits are skipped.
        if (digits.size() > 9) return true;
        bool misread_one = digits == "I" || digits == "l";
        // A misread "I" or "l" counts only as the first marker and only without a suffix; it is
        // recorded as "1".
        if (misread_one && (last || !m.group_view(2).empty())) return true;
        ClauseNumber number{misread_one ? 1 : voc::parse_decimal(digits), m.group(2)};
        bool line_start = start == 0 || article_text[start - 1] == '\n';
        if (follows_ayat(article_text, start)) return true;
        // A marker at the start of a line is accepted unless it follows "ayat". Inside a line, it
        // must also stand after a sentence end or a header and continue the numbering.
        if (!line_start && !(opens_clause_inside_line(article_text, start) && continues_numbering(last, number)))
            return true;
        out.push_back({start, m.end_byte(), (misread_one ? std::string("1") : std::string(digits)) + number.suffix});
        last = number;
        return true;
    });
    return out;
}

std::vector<ClauseData> extract_clauses(std::string_view article_text) {
    std::vector<ClauseMarker> markers = find_clause_markers(article_text);
    std::vector<ClauseData> clauses;
    for (size_t i = 0; i < markers.size(); ++i) {
        // Each body runs from the end of its marker, trailing blanks included, to the start of the
        // next marker. Clauses whose body is empty after stripping are dropped, so numbers can
        // skip.
        size_t end = i + 1 < markers.size() ? markers[i + 1].start : article_text.size();
        std::string body = text::strip(article_text.substr(markers[i].body, end - markers[i].body));
        if (body.empty()) continue;
        clauses.push_back({markers[i].number, body});
    }
    return _merge_stub_clauses(clauses);
}

// Returns where a trailing stub ending starts, for one of three endings: a UTF-8 ellipsis; three
// or more dots mixed with blanks; or a single dot preceded by blanks. Example: "abc . . ." gives
// 3, "abc ." gives 3, and "abc." gives nullopt.
std::optional<size_t> _find_stub_ending_start(std::string_view first_line) {
    std::string line = text::rstrip(first_line);
    if (line.empty()) return std::nullopt;
    static const std::string ellipsis = "\xE2\x80\xA6";
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, ellipsis) == 0) return line.size() - 3;
    if (line.back() != '.') return std::nullopt;
    long long pos = static_cast<long long>(line.size()) - 1;
    int dots = 0;
    while (pos >= 0 && (line[pos] == '.' || line[pos] == ' ' || line[pos] == '\t')) {
        if (line[pos] == '.') ++dots;
        --pos;
    }
    if (dots >= 3) return static_cast<size_t>(pos + 1);
    if (line.size() < 2) return std::nullopt;
    char before = line[line.size() - 2];
    if (before != ' ' && before != '\t') return std::nullopt;
    size_t p = line.size() - 2;
    while (p > 0 && (line[p - 1] == ' ' || line[p - 1] == '\t')) --p;
    return p;
}

// Merges only adjacent pairs with the same number whose first clause ends its first line with a
// stub. The stub's prefix is prepended to the second clause, unless the prefix is empty or the
// second clause already starts with it. Example: "Perizinan ..." then "Perizinan berusaha ..."
// keeps the second text as is. Each clause is merged at most once.
std::vector<ClauseData> _merge_stub_clauses(const std::vector<ClauseData>& clauses) {
    std::vector<ClauseData> out;
    size_t i = 0;
    while (i < clauses.size()) {
        const ClauseData& cur = clauses[i];
        if (i + 1 < clauses.size() && clauses[i + 1].clause_number == cur.clause_number) {
            std::string first_line = text::rstrip(cur.text.substr(0, cur.text.find('\n')));
            if (auto stub = _find_stub_ending_start(first_line)) {
                std::string prefix = text::rstrip(first_line.substr(0, *stub));
                const ClauseData& cont = clauses[i + 1];
                std::string merged = (prefix.empty() || cont.text.rfind(prefix, 0) == 0)
                                         ? cont.text
                                         : text::strip(prefix + " " + cont.text);
                out.push_back({cur.clause_number, merged});
                i += 2;
                continue;
            }
        }
        out.push_back(cur);
        ++i;
    }
    return out;
}

}  // namespace qavo_vodoziv::chunker::id_regulation::grouper
