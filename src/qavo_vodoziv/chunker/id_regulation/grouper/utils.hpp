// What every regulation grouper and the chunker share: the article group, the stop tags, the
// group text, page and positions, the section type of an article, and clause extraction.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qavo_vodoziv/chunker/id_regulation/models.hpp"

namespace qavo_vodoziv::chunker::id_regulation::grouper {

/// Element maps of a group: pointers into the caller's element list, which must outlive the
/// group. One map may stand in several groups (an amendment directive heads each sub-group).
using ElementRefs = std::vector<const Value*>;

/// One article-level group of tagged elements: the unit that becomes one chunk (or several
/// sub-chunks when too long).
struct ArticleGroup {
    OptStr article_number;
    OptStr chapter_number, chapter_title, part_number, part_title;
    OptStr paragraph_number, paragraph_title, subparagraph_number, subparagraph_title;
    ElementRefs elements;
    std::optional<Value> amendment_extras;  // object, or null
    OptStr section_type;
    OptStr annex_number;
};

inline constexpr std::string_view ELEMENT_JOIN_SEPARATOR = "\n\n";
/// Tags at which the standard and amendment groupers stop walking the body (the Python module
/// exports them as `_STOP_TAGS`).
extern const std::set<std::string, std::less<>> kStopTags;

/// The element's metadata map, or an empty map when it is missing, null or not a map.
const Value& metadata_of(const Value& element);
/// The string under `key`, or nothing when absent, null or not a string.
OptStr str_of(const Value& map, std::string_view key);
/// The structure tag of an element ("" when absent).
std::string tag_of(const Value& element);
/// The element's text ("" when missing or null).
std::string text_of(const Value& element);

std::string join_text(const ElementRefs& elements);
std::optional<long long> page_of(const ElementRefs& elements);
Value positions_of(const ElementRefs& elements);
/// "closing" when the text opens with the closing formula, else "body".
std::string detect_article_section_type(std::string_view article_text);

/// A clause marker ("(2)", "(2a)") of an article's text: its byte offset, the offset of the
/// clause body after it and its blanks, and the clause number without parentheses.
struct ClauseMarker {
    size_t start;
    size_t body;
    std::string number;
};
/// The clause markers of an article's text: every "(n)" at a line start, and an "(n)" inside a
/// line that continues the clause numbering (1 first, then n+1 or n with a further letter) after
/// a sentence end or after the article header it is fused with ("Pasal 3    (1) ..."); "ayat (1)"
/// refers to a clause and is none.
std::vector<ClauseMarker> find_clause_markers(std::string_view article_text);
/// The numbered clauses of one article's text, with page-break stubs merged.
std::vector<ClauseData> extract_clauses(std::string_view article_text);
std::vector<ClauseData> _merge_stub_clauses(const std::vector<ClauseData>& clauses);
/// Byte index in the right-trimmed line at which a trailing stub marker starts, or nothing.
std::optional<size_t> _find_stub_ending_start(std::string_view first_line);

/// The groupers.
std::vector<ArticleGroup> group_by_article(const Value& parsed_elements);
std::vector<ArticleGroup> group_by_article_amendment(const Value& parsed_elements);
std::vector<ArticleGroup> group_explanation(const Value& parsed_elements, bool is_amendment = false);
std::vector<ArticleGroup> group_annex(const Value& parsed_elements);

}  // namespace qavo_vodoziv::chunker::id_regulation::grouper
