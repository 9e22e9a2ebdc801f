// The stateless helpers of the regulation tagger that the Python module exports: the pre-splitters,
// page furniture, the content walk and document metadata, annex headings, amendment-directive
// readers, elucidation markers, list markers and the numbered-list shape scan. Nothing here
// touches tagging state except the annex update, which only writes the record it is given. They
// are implemented beside this header, one file per concern (presplit.cpp, annex_headings.cpp,
// amendment_directives.cpp, elucidation_markers.cpp, list_shape.cpp); the helpers that only this
// folder uses are declared in detail/.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qavo_vodoziv/parser/id_regulation/models.hpp"
#include "qavo_vodoziv/parser/id_regulation/states.hpp"
#include "qavo_vodoziv/parser/id_regulation/tagging_types.hpp"
#include "qavo_vodoziv/utils/id_regulation/id_regulation_constants.hpp"
#include "support/pyre.hpp"
#include "support/value.hpp"

namespace qavo_vodoziv::parser::id_regulation {

// ---- pre-splitting ----

/// Splits elements that hold several line-start article headers, or a heading fused with the
/// article header after it, so that each header opens an element of its own. Elements left
/// whole pass on unchanged (moved when the list is given as a temporary).
Value presplit_at_article_boundaries(Value elements);
/// Peels bare annex headings ("LAMPIRAN I") off the lines of multi-line elements.
Value presplit_at_annex_headings(Value elements);
/// The parts of a text split at its bare annex heading lines; one part means no split.
std::vector<std::string> split_text_at_bare_annex_heading(std::string_view text);
/// Splits circular elements before sub-points fused after "; dan" or "; atau".
Value presplit_official_memorandum_inline_sub_points(const Value& elements);


// ---- page furniture, the content walk and document metadata ----

/// Whether the whole text (white space normalised) is a page number, the presidential masthead
/// or a scanner watermark.
bool is_page_boilerplate(std::string_view text);
/// Walks the content elements in order, calling `visit(content_index, element)` for each, and
/// appends a copy tagged "unknown" of every boilerplate element to `result` at its place.
void iter_content_elements(const Value& elements, Value& result, const Value& document_metadata,
                           const std::function<void(int, const Value&)>& visit);
/// The stripped texts of the content elements, indexed by content index.
std::vector<std::string> collect_content_texts(const Value& elements);
/// The output copy of a boilerplate element: structural keys null, tag "unknown".
Value build_page_boilerplate_element(const Value& element, const Value& document_metadata);
/// The 15 document-level metadata entries of a record.
Value build_document_metadata(const RAZovivadidaVadaduMetadata& regulation_metadata);
/// Whether a stripped text opens the closing (enactment) block.
bool is_enactment_tail_start(std::string_view text);
/// Decimal text of a number; nothing stays nothing.
std::optional<std::string> num_to_str(std::optional<long long> value);
/// Number of elements whose tag opens a section.
int count_structural_anchors(const Value& elements);
/// Whether any element carries the tag.
bool has_structure(const Value& elements, RegulationStructure structure);

// ---- annex headings ----

using BodyHeaderTest = bool (*)(std::string_view);

/// The annex heading match of a stripped text (bare, reference, and with `allow_loose` the loose
/// form), also behind a leading dash-framed page number.
std::optional<qavo::support::pyre::Match> match_annex_heading(std::string_view text, bool allow_loose = false);
/// Whether a body-section header comes before the next tail start, elucidation or annex heading.
bool has_later_body_header(Texts following_texts, BodyHeaderTest is_body_header);
/// Whether the loose annex form may open an annex on the current element.
bool should_allow_loose_annex_heading(bool annex_reached, bool past_body, bool later_body_header);
bool should_allow_loose_annex_heading(bool annex_reached, bool past_body, Texts following_texts,
                                      BodyHeaderTest is_body_header);
/// Updates the annex record for the current element.
void apply_annex_heading(std::string_view text, AnnexState& annex, bool can_open, bool allow_loose = false);

// ---- amendment directives ----

/// The group a directive names as its subject, with the groups that enclose it.
struct AmendmentGroupTarget {
    AmendmentGroupLevel level;
    std::string number;
    std::optional<std::string> parent_chapter_number;
    std::optional<std::string> parent_part_number;
    std::optional<std::string> parent_paragraph_number;
    bool operator==(const AmendmentGroupTarget&) const = default;
};

struct QuotedGroupHeader {
    AmendmentGroupLevel level;
    std::optional<std::string> number;
    std::optional<std::string> title;
};

/// A chapter, part, paragraph or subparagraph header quoted inside an amending article.
std::optional<QuotedGroupHeader> match_amendment_group_header(std::string_view text);
/// The group a directive targets ("Judul Bagian Kesatu ... dalam BAB IV ..."), or nothing.
std::optional<AmendmentGroupTarget> extract_amendment_group_subject(std::string_view directive_text);
/// Level and number of a group reference match.
std::pair<AmendmentGroupLevel, std::optional<std::string>> parse_group_reference(
    const qavo::support::pyre::Match& match);
/// The article a directive targets: the inserted one for an insertion, the first named otherwise.
std::optional<std::string> extract_amendment_target(std::string_view directive_text,
                                                    std::optional<AmendmentOperation> operation,
                                                    const std::optional<qavo::support::pyre::Match>& verb_match);
/// The operation of a directive (a change of a clause, letter or number is an update).
std::optional<AmendmentOperation> resolve_amendment_operation(
    std::string_view directive_text, const std::optional<qavo::support::pyre::Match>& verb_match = std::nullopt);
/// A numbered item that only states that a provision stays unchanged.
bool is_tetap_only(std::string_view text);

// ---- elucidation markers ----

/// The article number of an elucidation article header ("5", "5A", or "I-1" for "Pasal I Angka 1").
std::optional<std::string> match_explanation_article(std::string_view text);
/// Whether a text opens a new elucidation item rather than continuing its prose.
bool is_amendment_explanation_item_boundary(std::string_view text);
/// The number of a bare or fused "Angka N" marker.
std::optional<int> match_explanation_angka_number(std::string_view text);
/// Page debris between a catchword and the real heading.
bool is_explanation_page_chrome(std::string_view text);
/// Whether a bare marker previews the same marker at the top of the next page.
bool is_explanation_angka_catchword(int item_number, Texts following_texts);

// ---- list markers ----

/// The number of a top-level digit point ("12. ..."), or nothing.
std::optional<long long> read_point_marker(std::string_view text);
/// The number of an ordinal-word header (decision clause first, then instruction), or nothing.
std::optional<long long> read_ordinal_marker(std::string_view text);

// ---- numbered-list shape ----

using MarkerReader = std::optional<long long> (*)(std::string_view);

/// Content index of the first marker of the longest ascending run, or nothing below MIN_LIST_RUN.
std::optional<int> find_longest_marker_run(Texts texts, MarkerReader read_marker);
/// Content index at which the closing block begins, or the number of texts.
int find_list_body_end(Texts texts);
/// Content index just past the numbered lines of the last leading preamble list block, or 0.
int find_preamble_block_end(Texts texts);

}  // namespace qavo_vodoziv::parser::id_regulation
